// The one version text the whole system reports (debug targets, factory descriptions).
#pragma once

namespace mn {

inline constexpr const char* kSystemVersionText = "1.0.0";

} // namespace mn
