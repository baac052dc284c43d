// Hosts the precompiled gtest and gmock headers that every suite reuses
// (qz_test in cmake/qz_module.cmake); it has no tests of its own.
