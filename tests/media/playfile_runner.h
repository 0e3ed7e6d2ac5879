#pragma once
// Runs the playfile tool on a clip and reads its JSON report.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mediatest {

// The tool, next to the test program.
std::filesystem::path PlayfilePath();

// Plays the clip with the null sound device; answers the tool's JSON line, or empty (with a
// failure) when it did not end. The tool must exit 0 unless `expectSuccess` is false. With an
// empty clip the extra arguments name what to play (--url, --live). `environment` ("NAME=value")
// is added to the tool's environment.
std::string RunPlayfile(const std::filesystem::path& clip, const testsupport::ScopedTempDir& dir,
                        const std::vector<std::string>& extraArguments = {}, bool expectSuccess = true,
                        const std::vector<std::string>& environment = {});

// A number of the JSON line; -1 (with a failure) when the key is missing.
long long JsonNumber(const std::string& json, const std::string& key);

// Some pictures were drawn, and every one not drawn was dropped for coming too late (how many
// come late depends on how busy the machine is), but for at most `maxStillWaiting` that may still
// be waiting when the play ends.
void ExpectOnlyLatePicturesDropped(const std::string& json, long long maxStillWaiting = 1);

// Each drawn picture was within `maxGapMs` of the sound when drawn. The gap is measured after the
// drawing, so a machine too busy to keep up (it made pictures late) adds its own delay to it: the
// bound then does not hold the synchroniser to the machine's speed.
void ExpectPicturesInStepWithTheSound(const std::string& json, long long maxGapMs);

// The position the play showed was within `maxGapMs` of the picture on screen whenever sampled,
// leaving out the samples where the machine fell behind (the tool's report says how many). True
// when some sample was compared.
bool ExpectPositionOfWhatIsSeen(const std::string& json, long long maxGapMs);

}  // namespace mediatest
