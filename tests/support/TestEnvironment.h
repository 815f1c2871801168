#pragma once

#include <QString>

// Every test process runs in its own per-user folders (config, cache, data,
// runtime) under a temporary directory, so tests never touch a real user's
// files and never see each other's.
namespace TestEnvironment {

// Called by the test mains before the Qt application object exists.
void isolateUserFolders();

// Root of the isolated folders of this process.
QString root();

// Folder with the built executables (ampora, ampora-catalog-server).
QString binaryDir();

// Points binaryDir() elsewhere, e.g. at a copy that a concurrent rebuild
// cannot replace mid-run.
void setBinaryDir(const QString &dir);

// Folder of the source tree's sample catalog, for tests that serve it.
QString sampleDir();

} // namespace TestEnvironment
