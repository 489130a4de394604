#include "corvex/runtime/common_signal_handler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "corvex/runtime/flash_interrupt.h"
#include "host_signals.h"

namespace {

using Corvex::CommonSignalHandler;

volatile std::sig_atomic_t testHandlerCalls = 0;
extern "C" void testHandler(int) { testHandlerCalls = testHandlerCalls + 1; }

// Puts the process's SIGINT handler back whatever a test did.
class SignalHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        original_ = std::signal(SIGINT, &testHandler);
        testHandlerCalls = 0;
        Corvex::setFlashInterrupted(false);
    }
    void TearDown() override {
        std::signal(SIGINT, original_);
        Corvex::setFlashInterrupted(false);
    }

private:
    CommonSignalHandler::SignalFunction original_ = SIG_DFL;
};

TEST_F(SignalHandlerTest, InterruptDuringTheRunSetsTheFlagAndRestoreBringsBackThePreviousHandler) {
    CommonSignalHandler handler;
    handler.saveSignalHandler();  // installs the default action, keeps testHandler
    handler.installInterruptHandler();

    testing::internal::CaptureStderr();
    std::raise(SIGINT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Corvex::isFlashInterrupted());
    EXPECT_EQ(testHandlerCalls, 0);
    // The text alone: no terminating zero byte follows it.
    EXPECT_EQ(err, "\nInterrupt detected, please wait while any active flash operations complete...\n");

    Corvex::setFlashInterrupted(false);
    handler.restoreSignalHandler();
    EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), &testHandler);
    // The Windows C runtime resets a handler to the default once it has run,
    // so the handler is checked before the signal, not after.
    std::raise(SIGINT);
    EXPECT_EQ(testHandlerCalls, 1);
    EXPECT_FALSE(Corvex::isFlashInterrupted());
}

TEST_F(SignalHandlerTest, RestoreWithoutSaveOrTwiceIsRefused) {
    CommonSignalHandler handler;
    EXPECT_THROW(handler.restoreSignalHandler(), CommonSignalHandler::InvalidPreviousHandlerException);
    handler.saveSignalHandler();
    handler.restoreSignalHandler();
    try {
        handler.restoreSignalHandler();
        FAIL();
    } catch (const CommonSignalHandler::InvalidPreviousHandlerException& e) {
        EXPECT_STREQ(e.what(), "The old signal handler has not been initialized");
    }
    EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), &testHandler);
}

TEST_F(SignalHandlerTest, SecondRunSavesTheRestoredHandler) {
    CommonSignalHandler handler;
    for (int run = 0; run < 2; ++run) {
        handler.saveSignalHandler();
        handler.installInterruptHandler();
        handler.restoreSignalHandler();
        EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), &testHandler) << run;
    }
}

TEST_F(SignalHandlerTest, RejectedSignalNumberNamesItTwice) {
    try {
        CommonSignalHandler::setSignalHandler(-5, &testHandler);
        FAIL();
    } catch (const CommonSignalHandler::FailedSetSignalHandlerException& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Failed to modify the signal handler\n\tSignal: -5 (-5)\n", 0), 0u) << what;
        EXPECT_EQ(what.back(), '\n');
    }
}

// The process may live on after the library: a handler object that goes
// leaves the signal as the host has it, and gives back what it still kept.
TEST_F(SignalHandlerTest, DestructionLeavesTheHostsHandlerOrGivesItBack) {
    { CommonSignalHandler handler; }
    EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), &testHandler);
    {
        CommonSignalHandler handler;
        handler.saveSignalHandler(&Corvex::flashInterruptCallback);
    }
    EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), &testHandler);
}

volatile std::sig_atomic_t lateHandlerCalls = 0;
extern "C" void lateHandler(int) { lateHandlerCalls = lateHandlerCalls + 1; }

// A run's take-over and give-back: a signal the host ignores stays ignored
// through the run (raised, it reaches no handler and interrupts nothing),
// and a handler the host installs while the run's is in force is the one in
// force afterwards, whether the run gives back or the handler object goes.
// testHandler stands for the host's handler at the load.
TEST_F(SignalHandlerTest, AnIgnoredSignalStaysIgnoredAndAHandlerTheHostSetsMeanwhileStays) {
    using Corvex::flashInterruptCallback;
    struct Case {
        const char* name;
        CommonSignalHandler::SignalFunction atLoad;
        bool hostSetsItsOwnMeanwhile;
        bool destroyedInsteadOfGivenBack;
        bool takenOver;
        CommonSignalHandler::SignalFunction afterwards;
    };
    const Case cases[] = {
        {"ignored", SIG_IGN, false, false, false, SIG_IGN},
        {"ignored, the host's own meanwhile", SIG_IGN, true, false, false, &lateHandler},
        {"the host's handler", &testHandler, false, false, true, &testHandler},
        {"the host's handler, its later own meanwhile", &testHandler, true, false, true, &lateHandler},
        {"the default action, the host's own meanwhile", SIG_DFL, true, false, true, &lateHandler},
        {"the host's handler, destroyed", &testHandler, false, true, true, &testHandler},
        {"the host's later own meanwhile, destroyed", &testHandler, true, true, true, &lateHandler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommonSignalHandler::setSignalHandler(SIGINT, c.atLoad);
        testHandlerCalls = 0;
        lateHandlerCalls = 0;
        Corvex::setFlashInterrupted(false);
        {
            CommonSignalHandler handler;
            EXPECT_EQ(handler.takeOverSignal(&flashInterruptCallback), c.takenOver);
            EXPECT_EQ(handler.isSaved(), c.takenOver);
            if (c.atLoad == SIG_IGN) {
                testing::internal::CaptureStderr();
                std::raise(SIGINT);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
                EXPECT_FALSE(Corvex::isFlashInterrupted());
                EXPECT_EQ(testHandlerCalls, 0);
            }
            if (c.hostSetsItsOwnMeanwhile) CommonSignalHandler::setSignalHandler(SIGINT, &lateHandler);
            if (!c.destroyedInsteadOfGivenBack) {
                EXPECT_EQ(handler.giveBackSignal(), c.takenOver && !c.hostSetsItsOwnMeanwhile);
                EXPECT_FALSE(handler.isSaved());
                EXPECT_FALSE(handler.giveBackSignal());
            }
        }
        EXPECT_EQ(CommonSignalHandler::setSignalHandler(SIGINT, &testHandler), c.afterwards);
    }
}

// The interrupt callback leaves errno as it found it (the code the signal
// interrupted may be about to read it), whether its notice cannot be
// written (standard error closed, or a pipe whose reader went away) or it
// puts itself back in force as the run's handler (Windows).
TEST_F(SignalHandlerTest, TheInterruptCallbackLeavesErrnoAsItFoundIt) {
    struct Case {
        const char* name;
        int standardError;  // what stands at descriptor 2: -1 nothing, else a pipe's end
        bool handlersInForce;
    };
    std::vector<Case> cases = {{"the run's handlers in force", 2, true}};
#if !defined(_WIN32)
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    cases.push_back({"standard error closed", -1, false});
    cases.push_back({"standard error a pipe without a reader", pipeEnds[1], false});
    const struct sigaction brokenPipe = testsupport::dispositionOf(SIGPIPE);
    std::signal(SIGPIPE, SIG_IGN);
    const int standardError = ::dup(2);
    ASSERT_GE(standardError, 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Corvex::setInterruptHandlersInForce(c.handlersInForce);
#if !defined(_WIN32)
        if (c.standardError < 0) ::close(2);
        else if (c.standardError != 2) ::dup2(c.standardError, 2);
#endif
        if (c.standardError == 2) testing::internal::CaptureStderr();
        errno = EDOM;
        Corvex::flashInterruptCallback(SIGINT);
        const int after = errno;
        if (c.standardError == 2) testing::internal::GetCapturedStderr();
#if !defined(_WIN32)
        ::dup2(standardError, 2);
#endif
        Corvex::setInterruptHandlersInForce(false);
        EXPECT_EQ(after, EDOM);
        EXPECT_TRUE(Corvex::isFlashInterrupted());
        Corvex::setFlashInterrupted(false);
    }
    std::signal(SIGINT, &testHandler);
#if !defined(_WIN32)
    ::close(standardError);
    ::close(pipeEnds[1]);
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);
#endif
}

#if !defined(_WIN32)
// The host's handler comes back whole: one that takes the signal's
// information, runs on the alternate stack and blocks other signals while it
// runs, for the interrupt signal and for one the run ignores.
TEST_F(SignalHandlerTest, TheHostsHandlerComesBackWithItsFlagsAndMask) {
    for (const int signal : {SIGINT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        const struct sigaction previous = testsupport::dispositionOf(signal);
        const struct sigaction host = testsupport::installHostHandler(signal);
        CommonSignalHandler handler(signal);
        handler.saveSignalHandler(signal == SIGPIPE ? SIG_IGN : &Corvex::flashInterruptCallback);
        EXPECT_NE(testsupport::dispositionDifference(host, testsupport::dispositionOf(signal)), "");
        handler.restoreSignalHandler();
        EXPECT_EQ(testsupport::dispositionDifference(host, testsupport::dispositionOf(signal)), "");
        // The plain handler as setSignalHandler tells it.
        EXPECT_EQ(reinterpret_cast<void*>(CommonSignalHandler::setSignalHandler(signal, SIG_DFL)),
                  reinterpret_cast<void*>(&testsupport::hostSignalHandler));
        ::sigaction(signal, &previous, nullptr);
    }
}
#endif

}  // namespace
