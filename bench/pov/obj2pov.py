#!/usr/bin/env python3
"""An OBJ mesh as a POV-Ray mesh2 declaration, flat-shaded as qelhost shades
a mesh without normals (faces cut into triangle fans, as qelhost cuts them).

    python3 bench/pov/obj2pov.py examples/ring.obj RING > ring.inc

Reads the same lines qelhost reads (v and f; vn where every corner of a face
has one); everything else is passed over.
"""
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, name = sys.argv[1], sys.argv[2]
    vertices, normals, faces = [], [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words:
                continue
            try:
                if words[0] == "v":
                    vertices.append(tuple(float(w) for w in words[1:4]))
                elif words[0] == "vn":
                    normals.append(tuple(float(w) for w in words[1:4]))
                elif words[0] == "f":
                    corners = []
                    for w in words[1:]:
                        parts = w.split("/")
                        v = int(parts[0])
                        n = int(parts[2]) if len(parts) > 2 and parts[2] else None
                        corners.append((v - 1 if v > 0 else len(vertices) + v,
                                        None if n is None else (n - 1 if n > 0 else len(normals) + n)))
                    faces.append(corners)
            except (ValueError, IndexError) as e:
                sys.exit(f"{path}:{number}: {e}")
    triangles = [(c[0], c[i], c[i + 1]) for c in faces for i in range(1, len(c) - 1)]
    smooth = bool(normals) and all(n is not None for t in triangles for _, n in t)
    out = [f"#declare {name} = mesh2 {{", f"  vertex_vectors {{ {len(vertices)},"]
    out += [f"    <{x:.6f}, {y:.6f}, {z:.6f}>," for x, y, z in vertices]
    out[-1] = out[-1].rstrip(",")
    out.append("  }")
    if smooth:
        out.append(f"  normal_vectors {{ {len(normals)},")
        out += [f"    <{x:.6f}, {y:.6f}, {z:.6f}>," for x, y, z in normals]
        out[-1] = out[-1].rstrip(",")
        out.append("  }")
    out.append(f"  face_indices {{ {len(triangles)},")
    out += [f"    <{a[0]}, {b[0]}, {c[0]}>," for a, b, c in triangles]
    out[-1] = out[-1].rstrip(",")
    out.append("  }")
    if smooth:
        out.append(f"  normal_indices {{ {len(triangles)},")
        out += [f"    <{a[1]}, {b[1]}, {c[1]}>," for a, b, c in triangles]
        out[-1] = out[-1].rstrip(",")
        out.append("  }")
    out.append("}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
