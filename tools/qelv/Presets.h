// Named sets of tuning values (--preset), read at build time from the table the Python
// package ships (python/qelv/presets.json), so the command, the tuning page and Python
// offer the same presets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelv::cli {

struct PresetSetting {
    std::string name;   // the setting's Python name: "low_color_threshold"
    std::string value;  // as written on a command line: "40", "0.5"
};

struct Preset {
    std::string name;  // "photo"
    std::string description;
    std::vector<PresetSetting> settings;
};

const std::vector<Preset>& presets();
const Preset* findPreset(std::string_view name);  // nullptr when there is none

// "photo, logo, lineart, pixelart"
std::string presetNames();

}  // namespace qelv::cli
