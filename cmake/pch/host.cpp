// Compiled only to build the precompiled headers that the project's targets share
// (cmake/precompiled.cmake); it holds no code.
