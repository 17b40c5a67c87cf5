// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/streams.h"

namespace media {

// Points into `video`, so the result is valid only until that vector changes.
const VideoStream* MediaInfo::main_video() const {
    for (const auto& stream : video)
        if (!stream.attached_pic) return &stream;
    return nullptr;
}

}  // namespace media
