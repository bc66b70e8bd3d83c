// The OBJ reader's code, compiled here from its header where no shared
// library of it exists (the Windows build).
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
