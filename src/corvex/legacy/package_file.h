#pragma once
// The package's own description file: read by the component base as the
// package definition (its properties) and by the installer as the component
// document (what it flashes with).
#include <string>

// The name of the package file in folder: the first file, in the order the
// file system lists the folder, whose name begins with "qv" and ends with
// ".xml" in any letter case. Both readers take this one file and no other,
// so that the properties and the update always speak of the same package.
// Empty when the folder has no such file.
std::string FindPackageFileName(const std::string& folder);
