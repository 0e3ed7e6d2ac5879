#pragma once
// The version this player reports: in its update records and in the about box.
inline constexpr char kPlayerVersionText[] = "2.2.3.24";
