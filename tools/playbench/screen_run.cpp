#include "tools/playbench/screen_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/bench_support/child_process.h"
#include "tools/startbench/first_paint_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// F8 is ignored until the play has its first pictures; it is pressed again after this long
// without the window filling the display.
constexpr auto kFullScreenRetry = std::chrono::milliseconds(1500);
constexpr auto kFullScreenBound = std::chrono::seconds(20);

// User + system seconds of a process so far, its ended threads included.
std::optional<double> ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the name: state (field 3) ... utime (14), stime (15).
    long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stoll(field);
        else if (index == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The value of NAME=value in xdotool's --shell output.
int ShellValue(const std::string& text, const std::string& name)
{
    const auto at = text.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
}

class Desktop {
public:
    explicit Desktop(std::vector<std::string> environment) : m_env(std::move(environment)) {}

    // The player's visible window, waited for with a bound.
    std::optional<std::string> WindowOf(pid_t pid) const
    {
        const auto bound = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < bound) {
            const auto found = Capture({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, m_env);
            if (found && !found->empty())
                return found->substr(0, found->find('\n'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }
    bool Focus(const std::string& window) const
    {
        // Not waited for (--sync can wait for ever): the F8 loop presses again if a key was lost.
        return Capture({"xdotool", "windowfocus", window}, m_env).has_value();
    }
    bool Key(const std::string& key) const { return Capture({"xdotool", "key", key}, m_env).has_value(); }
    // Whether the window covers the whole display.
    bool FillsDisplay(const std::string& window) const
    {
        const auto display = Capture({"xdotool", "getdisplaygeometry"}, m_env);
        const auto geometry = Capture({"xdotool", "getwindowgeometry", "--shell", window}, m_env);
        if (!display || !geometry)
            return false;
        int width = 0, height = 0;
        std::istringstream(*display) >> width >> height;
        return ShellValue(*geometry, "WIDTH") == width && ShellValue(*geometry, "HEIGHT") == height;
    }

private:
    std::vector<std::string> m_env;
};

// F8 until the window fills the display (it is ignored until the play shows pictures).
bool EnterFullScreen(const Desktop& desktop, const std::string& window)
{
    const auto bound = Clock::now() + kFullScreenBound;
    while (Clock::now() < bound) {
        desktop.Focus(window);
        desktop.Key("F8");
        const auto retry = Clock::now() + kFullScreenRetry;
        while (Clock::now() < retry) {
            if (desktop.FillsDisplay(window))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

}  // namespace

std::optional<ScreenUsage> MeasureScreenRun(const ScreenRun& run, std::string& error)
{
    std::vector<std::string> env = run.environment;
    env.push_back("DISPLAY=" + run.display);
    const auto child = StampedProgram::Start(run.player, {run.file}, env, run.log, true, error);
    if (!child)
        return std::nullopt;
    const pid_t pid = child->Pid();
    const std::string logNote = " (its output: " + run.log + ")";
    if (!child->NextPaintStamp(error) || !child->NextPictureStamp(error))
        return std::nullopt;
    const Desktop desktop(env);
    const auto window = desktop.WindowOf(pid);
    if (!window) {
        error = "the player's window was not found";
        return std::nullopt;
    }
    // The window has the keyboard in both modes, so both play alike.
    desktop.Focus(*window);
    if (run.fullScreen && !EnterFullScreen(desktop, *window)) {
        error = "the player did not go to full screen" + logNote;
        return std::nullopt;
    }
    // No event tells that the mode's first pictures are out of the way: a fixed settling time.
    std::this_thread::sleep_for(std::chrono::milliseconds(run.settleMs));
    const auto cpuBefore = ProcessCpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(run.seconds));
    const auto cpuAfter = ProcessCpuSeconds(pid);
    const auto end = Clock::now();
    if (!cpuBefore || !cpuAfter || !child->Running()) {
        error = "the player ended during the measure" + logNote;
        return std::nullopt;
    }
    if (run.fullScreen && !desktop.FillsDisplay(*window)) {
        error = "the player left full screen during the measure" + logNote;
        return std::nullopt;
    }
    return ScreenUsage{*cpuAfter - *cpuBefore, std::chrono::duration<double>(end - start).count()};
}
