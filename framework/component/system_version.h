// The one version text the whole system reports (debug targets, factory descriptions).
#pragma once

namespace mn {

inline constexpr const char* kSystemVersionText = "11.28.23";

} // namespace mn
