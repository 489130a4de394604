#pragma once
// How every installer step reports failures: the installer's exit
// exceptions pass unchanged, any other standard exception becomes
// DependencyOrToolException with the step's detail.
#include <exception>

#include "corvex/installer/installer.h"

namespace Corvex {

template <class Body>
void runInstallerStep(const char* detail, Body&& body) {
    try {
        body();
    } catch (const Installer::InstallerExitException&) {
        throw;
    } catch (const std::exception& caught) {
        throw Installer::DependencyOrToolException(caught) << detail;
    }
}

}  // namespace Corvex
