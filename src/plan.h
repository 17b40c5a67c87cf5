// What a conversion does to one source beyond the fixed command: which streams it keeps, and
// what the picture and sound need to land right in an editor.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace plan {

struct Plan {
    int video_index = -1;                     // absolute stream index in the source
    std::vector<int> audio_indexes;           // decodable audio streams, in source order
    std::vector<std::string> audio_metadata;  // languages and titles, as QuickTime holds them
    std::string profile;                      // the DNxHR profile, after the bit depth is considered
    std::vector<std::string> video_filters;
    std::vector<std::string> colour_args;
    std::vector<std::string> rate_args;  // a constant standard rate for a variable or odd source
    std::vector<std::string> notes;      // one console line per change, for the user
};

struct Options {
    // HDR stays HDR: 10-bit with the source's colour tags, instead of a tone-map to SDR.
    bool keep_hdr = false;
};

// From ffprobe's -show_streams document of the source and the table's profile for the level.
// A document without a usable video stream gives a plan with video_index -1.
Plan make_plan(const nlohmann::json& probe, const std::string& profile, const Options& options = {});

// The arguments between the input and the output: stream maps, video encoding, filters, colour
// and, when the plan keeps audio, the audio encoding; otherwise "-an".
std::vector<std::string> stream_args(const Plan& plan, const std::string& video_codec,
                                     const std::string& audio_codec);

}  // namespace plan
