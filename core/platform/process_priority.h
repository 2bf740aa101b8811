#pragma once
// Process priority levels as nice values: the stand-in for the system's priority classes.
#include <string_view>

namespace tovu {

// The nice value of a level: "idle" and "low" 19, "belownormal" 10, "normal" 0, "abovenormal" -5, "high" -10.
// False for any other text.
bool NiceValueForPriority(std::string_view level, int& nice);

// Sets the calling thread's nice value for the level; threads started afterwards inherit it, so call it
// before starting any. False for an unknown level or when the system refuses (raising priority needs
// privileges).
bool SetProcessPriority(std::string_view level);

}  // namespace tovu
