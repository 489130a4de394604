/*
 * Checks KernelInfo, which copies a uname-style record into texts and prints them, and the
 * UnameInterface that fills the record from the platform. A fake source with fixed texts drives
 * the formatting, partial-failure and null-pointer cases. The last test compares the system source
 * with the platform's own answers, so its expected values depend on the machine running it.
 */
#include "corvex/runtime/kernel_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/process.h"

namespace {

using namespace Corvex;

class FakeUname : public UnameInterface {
public:
    // A false fillVersion leaves r->version untouched and makes the call fail after the other four
    // fields are written. The empty version expected in that case therefore relies on the caller
    // passing a cleared record.
    bool uname(UnameRecord* r) override {
        if (!r) return false;
        std::strcpy(r->sysname, "Windows");
        std::strcpy(r->nodename, "srv01");
        std::strcpy(r->release, "10.0");
        if (fillVersion) std::strcpy(r->version, "SP 0 Build 17763");
        std::strcpy(r->machine, "9");
        return fillVersion;
    }
    bool fillVersion = true;
};

TEST(KernelInfoTest, ToStringListsTheFiveFieldsWithPaddedLabels) {
    KernelInfo info;
    EXPECT_EQ(info.toString(), "Name:    \nVersion: \nNode:    \nRelease: \nArch:    \n");
    FakeUname source;
    info.update(&source);
    EXPECT_EQ(info.toString(),
              "Name:    Windows\n"
              "Version: SP 0 Build 17763\n"
              "Node:    srv01\n"
              "Release: 10.0\n"
              "Arch:    9\n");
}

TEST(KernelInfoTest, FailedUnameStillCopiesWhatWasWritten) {
    KernelInfo info;
    FakeUname source;
    source.fillVersion = false;
    info.update(&source);
    EXPECT_EQ(info.getName(), "Windows");
    EXPECT_EQ(info.getVersion(), "");
    EXPECT_EQ(info.getArchitecture(), "9");
}

TEST(KernelInfoTest, NullSourceRaisesAndKeepsTheTexts) {
    KernelInfo info;
    FakeUname source;
    info.update(&source);
    try {
        info.update(nullptr);
        FAIL() << "no exception";
    } catch (const KernelInfo::NullUnameException& e) {
        EXPECT_STREQ(e.what(), "Pointer to uname interface null");
    }
    // The text from the first, successful update must survive the refused one.
    EXPECT_EQ(info.getNode(), "srv01");
}

TEST(UnameImplTest, FillsTheRecordFromThePlatform) {
    EXPECT_FALSE(systemUname().uname(nullptr));

    const platform::OsVersion os = platform::osVersion();
    UnameRecord r;
    std::memset(&r, 0, sizeof r);
    const bool ok = systemUname().uname(&r);
    // A system name longer than 39 characters is expected to be cut to its first 39.
    EXPECT_EQ(std::string(r.sysname), os.systemName.substr(0, 39));
    EXPECT_EQ(std::string(r.machine), std::to_string(os.processorArchitecture));
    if (os.versionKnown) {
        EXPECT_EQ(std::string(r.release), std::to_string(os.major) + "." + std::to_string(os.minor));
        EXPECT_EQ(std::string(r.version),
                  "SP " + std::to_string(os.servicePackMajor) + " Build " + std::to_string(os.build));
    }
    // The call succeeds only when both the version and the host name are available; the fields
    // compared above must be right even when it fails.
    EXPECT_EQ(ok, os.versionKnown && !platform::hostName().empty());
    if (ok) {
        EXPECT_EQ(std::string(r.nodename), platform::hostName().substr(0, 39));
    }
}

}  // namespace
