#pragma once
// Programs started with their start-up stamps on pipes: the first paint (TOVALU_FIRST_PAINT) and,
// when asked for, the first picture of each play (TOVALU_FIRST_PICTURE). Each stamp is a line of
// steady-clock nanoseconds.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A started program, ended (SIGKILL) with the object.
class StampedProgram {
public:
    // environment: NAME=value entries (the stamp variables are added); args follow the program's
    // name; its output goes to `log`. Null on failure, with `error` saying why.
    static std::unique_ptr<StampedProgram> Start(const std::string& program, const std::vector<std::string>& args,
                                                 const std::vector<std::string>& environment, const std::string& log,
                                                 bool pictureStamps, std::string& error);
    StampedProgram(const StampedProgram&) = delete;
    StampedProgram& operator=(const StampedProgram&) = delete;
    ~StampedProgram();

    // The next stamp of each kind; empty (and `error` set) when none comes within the bound.
    std::optional<long long> NextPaintStamp(std::string& error);
    std::optional<long long> NextPictureStamp(std::string& error);

    pid_t Pid() const { return m_pid; }
    // Whether the program still runs.
    bool Running() const;
    // When the program was spawned, in steady-clock nanoseconds.
    long long StartNs() const { return m_startNs; }

private:
    struct Channel {
        int fd = -1;
        std::string pending;
    };
    StampedProgram(pid_t pid, long long startNs, int paintFd, int pictureFd, std::string program, std::string log);
    std::optional<long long> NextStamp(Channel& channel, const char* what, std::string& error);

    pid_t m_pid;
    long long m_startNs;
    Channel m_paint, m_picture;
    std::string m_program, m_log;
};

struct FirstPaint {
    double milliseconds = 0;
    // Time its threads spent on a processor until then: less hostage to a busy machine.
    double cpuMilliseconds = 0;
    // Shared objects mapped into the process when its first paint was stamped.
    int sharedObjects = 0;
    int pid = 0;
};

// One timed start: from the spawn to the first-paint stamp; the program is ended afterwards. On
// failure, empty and `error` says why.
std::optional<FirstPaint> TimeFirstPaint(const std::string& program, const std::vector<std::string>& environment,
                                         const std::string& log, std::string& error);

// Steady-clock nanoseconds now, as the stamps count them.
long long SteadyNowNs();

// Shared objects mapped by a running process (its /proc maps), the program itself left out.
int CountSharedObjects(int pid);

// Processor time of a running process's live threads (their schedstat), in milliseconds.
double CpuMilliseconds(int pid);
