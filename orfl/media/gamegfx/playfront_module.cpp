// playfront.so is the folder libraries linked whole (see CMakeLists.txt); a module target needs a
// source of its own, and this is it.
