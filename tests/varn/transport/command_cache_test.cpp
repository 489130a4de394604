/*
 * Checks the rules of CommandCache against a fake lower layer, below, which counts the sends and
 * lets a test choose delivery, status and sense data. The usual path is to switch the cache on,
 * run an adapter discovery so that RAID controllers get entries, and then repeat a command: a
 * counter that does not move means a hit. A controller's entry holds the replies of its devices
 * and the results of its discoveries, and is emptied as a whole. The cache state is shared by all
 * calls, so loops over cases reset it, clear it or count from the sends made so far.
 */
#include "varn/transport/command_cache.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cache_test_support.h"

namespace {

using namespace cachetest;

// The fake layer marks each reply with its send number: send 1 starts with 10h, send 5 with 50h.
// The marks are distinct for sends 1 to 15; send 16 would wrap to 0.
std::uint8_t firstByteOfSend(int send) { return static_cast<std::uint8_t>(send * 16); }

TEST_F(CacheTest, ARepeatedReadIsAnsweredOnlyWhenTheCacheAndTheControllerAreOn) {
    struct Case {
        const char* name;
        bool cacheOn;
        bool deviceDefault;
        // Two identical reads cost one send when the second is a hit, otherwise two.
        int sendsForTwoReads;
    };
    const Case cases[] = {
        {"cache off", false, true, 2},
        {"controller entry disabled", true, false, 2},
        {"cache and entry on", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries and counters left by the previous row would change the number of sends expected
        // here.
        resetCache();
        below = Below{};
        CommandCache::setEnabled(c.cacheOn);
        // Set before the discovery, because an entry takes this default over when it is made. In
        // the second row the entry therefore exists but does not serve.
        CommandCache::setDeviceCacheEnabled(c.deviceDefault);
        discoverAdapters({controllerA});
        for (int i = 0; i < 2; ++i) {
            BmicRead read(0x11);
            EXPECT_TRUE(CommandCache::sendBMIC(controllerA, read.request, false, false));
            // With one send both reads start with 10h; with two, the second read starts with 20h.
            EXPECT_EQ(read.data[0], firstByteOfSend(c.sendsForTwoReads == 1 ? 1 : i + 1));
        }
        EXPECT_EQ(below.bmicSends, c.sendsForTwoReads);
    }
}

TEST_F(CacheTest, AControllerTheAdapterDiscoveryDidNotListIsNeverCached) {
    cacheControllers();
    for (int i = 0; i < 2; ++i) {
        BmicRead read(0x11);
        // The hba address has no entry even with the cache on, so each read is passed down and
        // nothing is stored.
        EXPECT_TRUE(CommandCache::sendBMIC(hba, read.request, false, false));
    }
    EXPECT_EQ(below.bmicSends, 2);
    EXPECT_FALSE(CommandCache::hasController(hba));
}

TEST_F(CacheTest, BmicHitRules) {
    cacheControllers();
    below.commandStatus = 2;  // the stored reply was an under-run
    // The arguments are opcode, length, block field and logical drive. Together with the request
    // parameter set next they are the baseline that the later requests are compared with.
    BmicRead first(0x11, 64, 0x0102, 3);
    first.request.requestParameter = 7;
    ASSERT_TRUE(CommandCache::sendBMIC(controllerA, first.request, false, false));
    ASSERT_EQ(below.bmicSends, 1);

    // The same read: every byte, the sense bytes and the statuses.
    BmicRead same(0x11, 64, 0x0102, 3);
    same.request.requestParameter = 7;
    same.request.lowLevelStatus = 5;  // left by an earlier failure of this request
    // A marker that the hit has to overwrite with the stored sense byte, which is 0.
    same.sense[0] = 0x55;
    EXPECT_TRUE(CommandCache::sendBMIC(controllerA, same.request, false, false));
    EXPECT_EQ(below.bmicSends, 1);
    EXPECT_EQ(same.data, first.data);
    EXPECT_EQ(same.sense[0], 0);
    EXPECT_EQ(same.request.commandStatus, 2);
    EXPECT_EQ(same.request.lowLevelStatus, 0u);

    // A shorter buffer: the first bytes, no sense data, a data over-run.
    BmicRead shorter(0x11, 16, 0x0102, 3);
    shorter.request.requestParameter = 7;
    shorter.sense[5] = 0x55;
    EXPECT_TRUE(CommandCache::sendBMIC(controllerA, shorter.request, false, false));
    EXPECT_EQ(below.bmicSends, 1);
    EXPECT_EQ(0, std::memcmp(shorter.data.data(), first.data.data(), 16));
    EXPECT_EQ(shorter.sense[5], 0);
    EXPECT_EQ(shorter.request.scsiStatus, 0);
    // The stored status was 2, but only 16 of the 64 stored bytes fit this buffer, so the hit
    // reports 3 instead of the stored value.
    EXPECT_EQ(shorter.request.commandStatus, 3);

    // Anything else that differs is a miss and is sent.
    struct Miss {
        const char* name;
        std::uint32_t length;
        std::uint32_t block;
        std::uint16_t logicalDrive;
        std::uint32_t requestParameter;
        std::uint32_t senseLength;
    };
    // Each row differs from the first read (64, 0102h, 3, 7, 32) in one field, so a row that hits
    // names the field missing from the comparison.
    const Miss misses[] = {
        {"longer buffer", 128, 0x0102, 3, 7, 32},    {"other block field", 64, 0x0103, 3, 7, 32},
        {"other logical drive", 64, 0x0102, 4, 7, 32}, {"other request parameter", 64, 0x0102, 3, 8, 32},
        {"other sense length", 64, 0x0102, 3, 7, 16},
    };
    int sends = below.bmicSends;
    for (const Miss& m : misses) {
        SCOPED_TRACE(m.name);
        BmicRead read(0x11, m.length, m.block, m.logicalDrive);
        read.request.requestParameter = m.requestParameter;
        read.request.senseLength = m.senseLength;
        EXPECT_TRUE(CommandCache::sendBMIC(controllerA, read.request, false, false));
        // The expected total rises by one for each row, from 2 up to 6. The 128-byte reply of the
        // first row replaces the stored 64-byte one, but the later rows still miss because they
        // differ in another field than the length.
        EXPECT_EQ(below.bmicSends, ++sends);
        EXPECT_EQ(read.data[0], firstByteOfSend(sends));
    }
}

TEST_F(CacheTest, ALongerReadReplacesTheStoredReplyAndThenServesTheShorterOne) {
    cacheControllers();
    BmicRead small(0x61, 16);
    CommandCache::sendBMIC(controllerA, small.request, false, false);
    // The 16 stored bytes cannot fill 1024, so this read goes down as send 2.
    BmicRead large(0x61, 1024);
    CommandCache::sendBMIC(controllerA, large.request, false, false);
    BmicRead again(0x61, 16);
    CommandCache::sendBMIC(controllerA, again.request, false, false);
    EXPECT_EQ(below.bmicSends, 2);
    // 20h marks the newer reply; 10h would mean that the old 16-byte reply was still being served.
    // Since 16 of 1024 bytes are returned, the status is again the over-run.
    EXPECT_EQ(again.data[0], firstByteOfSend(2));
    EXPECT_EQ(again.request.commandStatus, 3);
}

TEST_F(CacheTest, EveryCommandThatIsNoReadEmptiesItsControllerFirst) {
    const std::uint32_t directions[] = {DataOut, DataBoth, NoData};
    for (std::uint32_t direction : directions) {
        SCOPED_TRACE(direction);
        // Each direction starts with an empty cache and zeroed counters.
        resetCache();
        below = Below{};
        cacheControllers();
        int discoveries = 0;
        auto discover = [&](const std::string&, CommandCache::AddressList& channels) {
            // Counting the runs shows when the stored channels were dropped. The result is 1
            // because a result of zero would not be kept.
            ++discoveries;
            channels.assign({"disk"});
            return 1u;
        };
        CommandCache::AddressList channels;
        CommandCache::discoverIDEChannels(controllerA, channels, discover);
        BmicRead bmicRead(0x11);
        CommandCache::sendBMIC(controllerA, bmicRead.request, false, false);
        ScsiCommandBuffers scsiRead({0x12, 0, 0, 0, 36, 0}, 36);
        CommandCache::sendSCSI(cissDrive1, scsiRead.request, false, false);
        // A filled second controller shows that only the entry of the addressed controller is
        // emptied.
        BmicRead otherController(0x11);
        CommandCache::sendBMIC(controllerB, otherController.request, false, false);
        ASSERT_TRUE(CommandCache::hasCachedCommands(controllerA));

        // A BMIC command and a SCSI command to a device behind the controller.
        BmicRead write(0x27);
        // BmicRead sets up a read, so this direction is what turns the command into one that
        // empties the entry.
        write.request.direction = direction;
        EXPECT_TRUE(CommandCache::sendBMIC(controllerA, write.request, false, false));
        EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
        EXPECT_TRUE(CommandCache::hasCachedCommands(controllerB));
        CommandCache::discoverIDEChannels(controllerA, channels, discover);
        // One run before the write and one after it: the discovery results go together with the
        // replies.
        EXPECT_EQ(discoveries, 2);

        // Fills the entry again. Otherwise the check after the SCSI command would not show that
        // this command emptied anything.
        CommandCache::sendBMIC(controllerA, bmicRead.request, false, false);
        // WRITE BUFFER with a length of 16 (10h in byte 8). It is sent to sisDevice1, a device
        // behind controllerA, and must empty the controller's entry all the same.
        ScsiCommandBuffers scsiWrite({0x3B, 0x05, 0, 0, 0, 0, 0, 0, 0x10, 0}, 16, direction);
        EXPECT_TRUE(CommandCache::sendSCSI(sisDevice1, scsiWrite.request, false, false));
        EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
        EXPECT_TRUE(CommandCache::hasCachedCommands(controllerB));

        int sends = below.sends();
        CommandCache::sendBMIC(controllerA, bmicRead.request, false, false);
        CommandCache::sendSCSI(cissDrive1, scsiRead.request, false, false);
        // One BMIC and one SCSI miss: neither reply outlived the writes.
        EXPECT_EQ(below.sends(), sends + 2);
    }
}

TEST_F(CacheTest, TheTwoCacheFlagsOfACommand) {
    cacheControllers();
    // Skip lookup: sent every time and never stored.
    BmicRead skipped(0x11);
    // The third argument skips the lookup, the fourth skips the update. Skipping the lookup also
    // keeps the reply from being stored, even though the fourth is false here.
    EXPECT_TRUE(CommandCache::sendBMIC(controllerA, skipped.request, true, false));
    EXPECT_TRUE(CommandCache::sendBMIC(controllerA, skipped.request, true, false));
    EXPECT_EQ(below.bmicSends, 2);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));

    // Skip update: a miss is not stored ...
    BmicRead notStored(0x11);
    CommandCache::sendBMIC(controllerA, notStored.request, false, true);
    EXPECT_EQ(below.bmicSends, 3);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
    // ... but a stored reply answers it.
    BmicRead stored(0x11);
    CommandCache::sendBMIC(controllerA, stored.request, false, false);
    BmicRead answered(0x11);
    EXPECT_TRUE(CommandCache::sendBMIC(controllerA, answered.request, false, true));
    // The sends so far are two skipped, one not stored and one stored; the answered read adds
    // none.
    EXPECT_EQ(below.bmicSends, 4);
    EXPECT_EQ(answered.data, stored.data);

    // Skip lookup ignores a stored reply too.
    BmicRead fresh(0x11);
    CommandCache::sendBMIC(controllerA, fresh.request, true, false);
    EXPECT_EQ(below.bmicSends, 5);
    // 50h is the mark of send 5. The stored reply came from send 4 and starts with 40h.
    EXPECT_EQ(fresh.data[0], firstByteOfSend(5));
}

TEST_F(CacheTest, AFailedSendIsNotStoredAndACheckConditionIsStoredWithItsSense) {
    cacheControllers();
    below.deliver = false;
    for (int i = 0; i < 2; ++i) {
        BmicRead read(0x11);
        // False means that the command was not delivered. The second read must go down again,
        // since a stored failure would go on after the layer below has recovered.
        EXPECT_FALSE(CommandCache::sendBMIC(controllerA, read.request, false, false));
        EXPECT_EQ(read.request.lowLevelStatus, 1u);
    }
    EXPECT_EQ(below.bmicSends, 2);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));

    below.deliver = true;
    below.scsiStatus = 2;
    below.senseKey = 5;
    // Bytes 3 and 4 hold the allocation length 0400h, which is 1024 and matches the buffer.
    ScsiCommandBuffers first({0x1C, 1, 0x01, 0x04, 0x00, 0}, 1024);
    // True although the status is CHECK CONDITION: the return value tells whether the command was
    // delivered, scsiStatus tells how it ended.
    EXPECT_TRUE(CommandCache::sendSCSI(sisDevice1, first.request, false, false));
    ScsiCommandBuffers second({0x1C, 1, 0x01, 0x04, 0x00, 0}, 1024);
    EXPECT_TRUE(CommandCache::sendSCSI(sisDevice1, second.request, false, false));
    EXPECT_EQ(below.scsiSends, 1);
    EXPECT_EQ(second.request.scsiStatus, 2);
    // In fixed-format sense data the key is in byte 2 and the additional sense code in byte 12.
    EXPECT_EQ(second.sense[2], 5);
    EXPECT_EQ(second.sense[12], 0x24);
}

// An answer the retry rule sends a read again for (unit attention, a not
// ready logical unit, busy, task set full) is not kept: the read sent again
// reaches the device, whose next answer is kept.
TEST_F(CacheTest, AnAnswerTheRetryRuleWaitsOnIsNotKept) {
    struct Case {
        const char* name;
        std::uint8_t scsiStatus;
        std::uint8_t senseKey;
    } cases[] = {{"unit attention", 2, 6}, {"busy", 8, 0}, {"task set full", 0x28, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        below = Below{};
        // Drops the entries of the previous row, whose good replies would otherwise answer the
        // first reads here.
        CommandCache::setEnabled(false);
        cacheControllers();
        below.scsiStatus = c.scsiStatus;
        below.senseKey = c.senseKey;
        BmicRead bmic(0x11);
        EXPECT_TRUE(CommandCache::sendBMIC(controllerA, bmic.request, false, false));
        ScsiCommandBuffers scsi({0x12, 0, 0, 0, 36, 0}, 36);
        EXPECT_TRUE(CommandCache::sendSCSI(sisDevice1, scsi.request, false, false));
        // Both replies would lie in controllerA's entry, so one check covers the BMIC and the SCSI
        // read.
        EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
        below.scsiStatus = 0;
        below.senseKey = 0;
        // The first round is sent and stored, the second is answered from the cache.
        for (int i = 0; i < 2; ++i) {
            BmicRead again(0x11);
            EXPECT_TRUE(CommandCache::sendBMIC(controllerA, again.request, false, false));
            EXPECT_EQ(again.request.scsiStatus, 0);
            ScsiCommandBuffers scsiAgain({0x12, 0, 0, 0, 36, 0}, 36);
            EXPECT_TRUE(CommandCache::sendSCSI(sisDevice1, scsiAgain.request, false, false));
            EXPECT_EQ(scsiAgain.request.scsiStatus, 0);
        }
        // One send for the passing condition and one for the good answer. A count of 1 would mean
        // that the first answer was kept, 3 that the good one was not.
        EXPECT_EQ(below.bmicSends, 2);
        EXPECT_EQ(below.scsiSends, 2);
    }
}

TEST_F(CacheTest, TheSenseLengthTheLayerLeftIsTheOneAReadMustAskFor) {
    cacheControllers();
    // The fake layer leaves 18 in the request's sense length, and the reply is stored under that
    // value, not under the 32 that was asked for.
    below.senseLengthAfter = 18;
    ScsiCommandBuffers first({0x12, 0, 0, 0, 36, 0}, 36);
    CommandCache::sendSCSI(sisDevice1, first.request, false, false);
    ScsiCommandBuffers asked32({0x12, 0, 0, 0, 36, 0}, 36);
    CommandCache::sendSCSI(sisDevice1, asked32.request, false, false);
    // This read asks with 32 and finds a reply stored with 18, so it is sent. Its own reply is
    // stored with 18 again.
    EXPECT_EQ(below.scsiSends, 2);
    ScsiCommandBuffers asked18({0x12, 0, 0, 0, 36, 0}, 36);
    // Asking with 18 matches the stored length, so this read adds no send.
    asked18.request.senseLength = 18;
    CommandCache::sendSCSI(sisDevice1, asked18.request, false, false);
    EXPECT_EQ(below.scsiSends, 2);
}

TEST_F(CacheTest, ScsiReadsDifferingOnlyInTheirAllocationLengthShareAReply) {
    cacheControllers();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stored;
        std::vector<std::uint8_t> shorter;
    };
    // The length field moves with the CDB size: byte 4 of the first, bytes 7 and 8 of the second,
    // and the low bytes 8 and 9 or 12 and 13 of a four-byte field in the last two. Its value drops
    // from 255 or 256 to 64.
    const Case cases[] = {
        {"6-byte CDB", {0x12, 1, 0x83, 0, 0xFF, 0}, {0x12, 1, 0x83, 0, 0x40, 0}},
        {"10-byte CDB", {0x25, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0}, {0x25, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0}},
        {"12-byte CDB", {0xC3, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, {0xC3, 2, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0}},
        {"16-byte CDB",
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is not cleared between the rows, so sends are counted from here. The rows have
        // different opcodes and cannot answer one another.
        int sends = below.scsiSends;
        ScsiCommandBuffers first({}, 256);
        first.cdb = c.stored;
        // Assigning the vector can move its storage, so the request's pointer and length have to
        // be set again.
        first.request.cdb = first.cdb.data();
        first.request.cdbLength = static_cast<std::uint8_t>(first.cdb.size());
        CommandCache::sendSCSI(cissDrive1, first.request, false, false);
        ScsiCommandBuffers second({}, 64);
        second.cdb = c.shorter;
        second.request.cdb = second.cdb.data();
        second.request.cdbLength = static_cast<std::uint8_t>(second.cdb.size());
        CommandCache::sendSCSI(cissDrive1, second.request, false, false);
        // The second read is answered from the first bytes of the stored reply, although its CDB
        // bytes are not the same.
        EXPECT_EQ(below.scsiSends, sends + 1);
        EXPECT_EQ(0, std::memcmp(second.data.data(), first.data.data(), 64));

        // Any other CDB byte makes another key.
        ScsiCommandBuffers other({}, 64);
        other.cdb = c.shorter;
        // Flips the lowest bit of byte 1, which lies outside the length field: 1 becomes 0 in the
        // first row, 2 becomes 3 in the third.
        other.cdb[1] ^= 0x01;
        other.request.cdb = other.cdb.data();
        other.request.cdbLength = static_cast<std::uint8_t>(other.cdb.size());
        CommandCache::sendSCSI(cissDrive1, other.request, false, false);
        EXPECT_EQ(below.scsiSends, sends + 2);
    }
}

TEST_F(CacheTest, TwoDevicesUnderOneControllerNeverShareAReply) {
    cacheControllers();
    struct Pair {
        const char* name;
        // The table refers to the addresses and does not copy them, so they must be named objects
        // that outlive it.
        const std::string& first;
        const std::string& second;
    };
    const Pair pairs[] = {
        {"logical drives by BMIC number", driveA1, driveA2},
        {"devices by bus, target and LUN", sisDevice1, sisDevice2},
        {"drives by CISS LUN address", cissDrive1, cissDrive2},
        {"a logical drive and its controller", driveA1, controllerA},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        // driveA1 stands in the first and the last row with the same CDB. If the entry were never
        // cleared, the last row could be answered from the reply of the first and would count one
        // send too few.
        CommandCache::clearController(controllerA);
        int sends = below.scsiSends;
        ScsiCommandBuffers first({0x12, 1, 0x83, 0, 0xFF, 0}, 255);
        CommandCache::sendSCSI(p.first, first.request, false, false);
        ScsiCommandBuffers second({0x12, 1, 0x83, 0, 0xFF, 0}, 255);
        CommandCache::sendSCSI(p.second, second.request, false, false);
        EXPECT_EQ(below.scsiSends, sends + 2);
        // The replies of the fake layer change from send to send, so equal data would mean that
        // one device was given the other's reply.
        EXPECT_NE(second.data, first.data);
        // Each is answered from its own reply afterwards.
        ScsiCommandBuffers again({0x12, 1, 0x83, 0, 0xFF, 0}, 255);
        CommandCache::sendSCSI(p.first, again.request, false, false);
        EXPECT_EQ(below.scsiSends, sends + 2);
        EXPECT_EQ(again.data, first.data);
    }
    // Devices of one controller share its entry: a write to one empties all.
    ScsiCommandBuffers write({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, DataOut);
    // The write goes to driveA2 and the check asks about driveA1: both addresses lead to the entry
    // of controllerA, which the last row left filled.
    CommandCache::sendSCSI(driveA2, write.request, false, false);
    EXPECT_FALSE(CommandCache::hasCachedCommands(driveA1));
}

TEST_F(CacheTest, TheControllerSwitches) {
    CommandCache::setEnabled(true);
    discoverAdapters({controllerA});  // entries made while the default is off
    // The discovery listed only controllerA; the address of a drive finds the entry of its
    // controller.
    EXPECT_TRUE(CommandCache::hasController(driveA1));
    EXPECT_FALSE(CommandCache::isControllerCacheEnabled(controllerA));
    EXPECT_FALSE(CommandCache::hasController(controllerB));
    // False for another reason than above: controllerA has an entry that is off, controllerB has
    // none.
    EXPECT_FALSE(CommandCache::isControllerCacheEnabled(controllerB));

    BmicRead read(0x11);
    CommandCache::sendBMIC(controllerA, read.request, false, false);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));

    CommandCache::setControllerCacheEnabled(controllerA, true);
    CommandCache::setControllerCacheEnabled(controllerB, true);  // no entry: nothing happens
    EXPECT_FALSE(CommandCache::hasController(controllerB));
    // The same request as before, now with the entry on: it is sent and its reply is stored.
    CommandCache::sendBMIC(controllerA, read.request, false, false);
    EXPECT_TRUE(CommandCache::hasCachedCommands(controllerA));

    // Clearing keeps the flag; switching off empties the entry.
    CommandCache::clearController(controllerA);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
    EXPECT_TRUE(CommandCache::isControllerCacheEnabled(controllerA));
    // Fills the entry again, so that the check after switching off has something to show.
    CommandCache::sendBMIC(controllerA, read.request, false, false);
    CommandCache::setControllerCacheEnabled(controllerA, false);
    EXPECT_FALSE(CommandCache::hasCachedCommands(controllerA));
    // Switching off empties the entry but does not remove it, so it can be switched on again
    // without a new discovery.
    EXPECT_TRUE(CommandCache::hasController(controllerA));
}

TEST_F(CacheTest, AChangeOfTheCacheSwitchDropsEntriesAndAdapterLists) {
    int runs = 0;
    CommandCache::setEnabled(true);
    CommandCache::setDeviceCacheEnabled(true);
    // The counter is raised when the discovery really runs; the second call takes the stored lists
    // and leaves it at 1.
    discoverAdapters({controllerA}, &runs);
    discoverAdapters({controllerA}, &runs);
    EXPECT_EQ(runs, 1);

    // Setting the same value changes nothing.
    CommandCache::setEnabled(true);
    EXPECT_TRUE(CommandCache::hasController(controllerA));
    EXPECT_TRUE(CommandCache::isDeviceCacheEnabled());

    // This change drops the entries and the adapter lists and also turns the device default off.
    CommandCache::setEnabled(false);
    EXPECT_FALSE(CommandCache::hasController(controllerA));
    EXPECT_FALSE(CommandCache::isDeviceCacheEnabled());
    // With the cache off every discovery runs into the caller's lists.
    CommandCache::AddressList raid, csmi, nvme, other;
    // A marker that shows that the caller's own list reaches the discovery uncleared, which then
    // appends to it.
    raid.push_back("kept");
    CommandCache::discoverStorageAdapters(raid, csmi, nvme, other,
                                          [&](auto& r, auto&, auto&, auto&) {
                                              ++runs;
                                              r.push_back(controllerA);
                                              return 1u;
                                          });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(raid, (CommandCache::AddressList{"kept", controllerA}));
    // A discovery with the cache off makes no entries for what it finds.
    EXPECT_FALSE(CommandCache::hasController(controllerA));

    // On again: the adapters are discovered afresh and their controllers cached.
    CommandCache::setEnabled(true);
    CommandCache::setDeviceCacheEnabled(true);
    // The count is the two RAID controllers plus hba. The third run shows that the lists from
    // before the switch are not used again.
    EXPECT_EQ(discoverAdapters({controllerA, controllerB}, &runs), 3u);
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(CommandCache::isControllerCacheEnabled(controllerB));
}

TEST_F(CacheTest, TheAdapterListsAreCopiedIntoTheCallersLists) {
    CommandCache::setEnabled(true);
    discoverAdapters({controllerA, controllerB});
    // Every list starts with an old element, also the two whose stored list is empty: each must be
    // replaced, not added to.
    CommandCache::AddressList raid{"old"}, csmi{"old"}, nvme{"old"}, other{"old"};
    unsigned count = CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, [](auto&, auto&, auto&, auto&) {
        ADD_FAILURE() << "the lists are cached";
        return 0u;
    });
    // The callback would return 0, so 3 can only be the count kept with the lists.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(raid, (CommandCache::AddressList{controllerA, controllerB}));
    EXPECT_EQ(csmi, (CommandCache::AddressList{hba}));
    EXPECT_TRUE(nvme.empty());
    EXPECT_TRUE(other.empty());
}

TEST_F(CacheTest, AnAdapterDiscoveryThatFoundNothingRunsAgain) {
    CommandCache::setEnabled(true);
    int runs = 0;
    auto none = [&](auto&, auto&, auto&, auto&) {
        ++runs;
        return 0u;
    };
    CommandCache::AddressList raid, csmi, nvme, other;
    EXPECT_EQ(CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, none), 0u);
    // A result of zero is not stored, so adapters that appear later can still be found by the next
    // call.
    EXPECT_EQ(CommandCache::discoverStorageAdapters(raid, csmi, nvme, other, none), 0u);
    EXPECT_EQ(runs, 2);
    // The count is controllerA plus hba, and the empty runs before do not keep the entry from
    // being made.
    EXPECT_EQ(discoverAdapters({controllerA}), 2u);
    EXPECT_TRUE(CommandCache::hasController(controllerA));
}

TEST_F(CacheTest, ControllerDiscoveriesAreKeptUntilTheEntryIsCleared) {
    cacheControllers();
    int runs = 0;
    auto discover = [&](const std::string& address, CommandCache::AddressList& external,
                        CommandCache::LogicalDriveAddresses& local) {
        ++runs;
        external.clear();
        local.clear();
        external.push_back("external of " + Interface::SysMod::GetBaseId(address));
        local[1] = driveA1;
        local[2] = driveA2;
        // One external device and two logical drives.
        return 3u;
    };
    CommandCache::AddressList external{"stale"};
    CommandCache::LogicalDriveAddresses local;
    local[9] = "stale";
    EXPECT_EQ(CommandCache::discoverLogicalDevices(controllerA, external, local, discover), 3u);
    CommandCache::AddressList external2{"stale"};
    CommandCache::LogicalDriveAddresses local2;
    local2[9] = "stale";
    // Looks up 9 while it still exists, so that a position remembered by cachedFind() would be out
    // of date once the map is replaced.
    local2.cachedFind(9);
    // Asked with the address of a drive, the call still gets the result stored for controllerA,
    // and the discovery does not run again.
    EXPECT_EQ(CommandCache::discoverLogicalDevices(driveA1, external2, local2, discover), 3u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(external2, (CommandCache::AddressList{"external of RAID-A"}));
    // Only drives 1 and 2 are left, so the stale element 9 was replaced and not merged.
    ASSERT_EQ(local2.size(), 2u);
    EXPECT_EQ(local2.cachedFind(9), local2.end());
    EXPECT_EQ(local2.cachedFind(2)->second, driveA2);

    // The other controller has its own result.
    CommandCache::discoverLogicalDevices(controllerB, external2, local2, discover);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(external2, (CommandCache::AddressList{"external of RAID-B"}));

    // Clearing drops the discovery results as well as the replies, so the next call runs the
    // discovery a third time.
    CommandCache::clearController(controllerA);
    CommandCache::discoverLogicalDevices(controllerA, external2, local2, discover);
    EXPECT_EQ(runs, 3);

    // Physical devices by kind work the same way.
    int physicalRuns = 0;
    auto physical = [&](const std::string&, CommandCache::PhysicalDeviceLists& devices) {
        ++physicalRuns;
        devices.clear();
        devices[0].push_back(cissDrive1);
        devices[5].push_back("expander");
        return 2u;
    };
    CommandCache::PhysicalDeviceLists devices;
    CommandCache::discoverPhysicalDevicesCached(controllerA, devices, physical);
    CommandCache::PhysicalDeviceLists devices2;
    EXPECT_EQ(CommandCache::discoverPhysicalDevicesCached(controllerA, devices2, physical), 2u);
    // The second call filled devices2 from the stored result, with the keys and lists as the first
    // run left them.
    EXPECT_EQ(physicalRuns, 1);
    EXPECT_EQ(devices2[5].front(), "expander");
}

TEST_F(CacheTest, AControllerDiscoveryThatFoundNothingIsNotKept) {
    cacheControllers();
    int runs = 0;
    // The callback sees this variable by reference, so the test changes the outcome between the
    // calls.
    unsigned found = 0;
    auto discover = [&](const std::string&, CommandCache::AddressList& channels) {
        ++runs;
        channels.clear();
        for (unsigned i = 0; i < found; ++i) channels.push_back("disk" + std::to_string(i));
        return found;
    };
    CommandCache::AddressList channels;
    EXPECT_EQ(CommandCache::discoverIDEChannels(controllerA, channels, discover), 0u);
    found = 2;
    EXPECT_EQ(CommandCache::discoverIDEChannels(controllerA, channels, discover), 2u);
    found = 5;
    // The callback would now give 5 channels; getting 2 shows that the result of the second run is
    // the one kept.
    EXPECT_EQ(CommandCache::discoverIDEChannels(controllerA, channels, discover), 2u);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(channels.size(), 2u);
}

TEST_F(CacheTest, WithoutAServingEntryDiscoveriesRunIntoTheCallersContainers) {
    CommandCache::setEnabled(true);
    discoverAdapters({controllerA});  // entry disabled
    int runs = 0;
    auto discover = [&](const std::string&, CommandCache::AddressList& channels) {
        ++runs;
        channels.assign({"disk"});
        return 1u;
    };
    CommandCache::AddressList channels;
    CommandCache::discoverIDEChannels(controllerA, channels, discover);
    CommandCache::discoverIDEChannels(controllerA, channels, discover);
    // hba has no entry at all, while controllerA has one that is off. In both cases the discovery
    // runs on each call.
    CommandCache::discoverIDEChannels(hba, channels, discover);
    EXPECT_EQ(runs, 3);
    // There is one element after three runs because the callback replaces the contents of the
    // caller's list.
    EXPECT_EQ(channels, (CommandCache::AddressList{"disk"}));
}

}  // namespace
