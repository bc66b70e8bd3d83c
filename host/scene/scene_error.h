// The failure of reading or building a scene.
#pragma once

#include <stdexcept>

namespace qelhost::scene {

// A refused scene, mesh or device; the text says where and what.
class SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace qelhost::scene
