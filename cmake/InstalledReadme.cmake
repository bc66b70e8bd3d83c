# cmake -DINPUT=README.md -DOUTPUT=FILE -P InstalledReadme.cmake
# Writes the README as it is installed in share/doc/qel-shader-node/: there
# the documents of docs/ lie beside it and the examples in
# ../../qel-shader-node/examples/, so its links are rewritten to match
# ("](docs/images/x.png)" becomes "](images/x.png)").
file(READ ${INPUT} text)
string(REPLACE "](docs/" "](" text "${text}")
string(REPLACE "](examples/" "](../../qel-shader-node/examples/" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
