// The smallest scene the hostile-input tests start from: a camera, one
// distant light and a Lambert ball. Tests replace its lines to make faults,
// and name those lines by number.
#pragma once

namespace qeltest {

inline const char *const BallScene = R"(Camera {
  Position 0 0 -5
  Size 16 12
}
Light "Key" "distant" {
  Direction 0 0 1
}
Object "Ball" {
  Sphere 0 0 0 1
  Surface "S"
}
Surface "S" {
  Node "L" "Qel_LAMB" {
  }
  Diffuse "L"
}
)";

} // namespace qeltest
