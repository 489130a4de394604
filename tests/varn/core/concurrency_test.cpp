// Reenumerations, refreshes, resets, lookups (by the finders and by the
// index of unique ids) and operations from several threads on one tree:
// they must neither deadlock nor race (run under ThreadSanitizer with the
// tsan label).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_devices.h"
#include "varn/core/device_finder.h"
#include "varn/core/unique_id_index.h"

namespace {

using namespace TestTree;

using Hold = Common::Synchronization::ScopedMutexLock<Device::Lock>;

// Builds a finder for one search, so threads share the tree but not the finder. Both attributes
// have to match, as controllers and drives may carry the same number. The result is empty when
// nothing matches, which callers must expect while the hardware changes under them.
DevicePtr findByType(const DevicePtr& root, const char* type, const std::string& number) {
    Core::DeviceFinder finder(root);
    finder.addAttribute("ATTR_NAME_TYPE", Core::AttributeValue(type));
    finder.addAttribute("ATTR_NAME_NUMBER", Core::AttributeValue(number));
    return finder.find(2);
}

// Fills the registries before any thread starts and clears them after all have joined, so the
// threads work on a fixed set of operations. What varies during the run is the hardware table and
// the tree built from it.
TEST(DeviceTreeConcurrencyTest, PassesLookupsAndOperationsFromSeveralThreadsKeepTheLockOrder) {
    clearRegistries();
    {
        // The hold ends with this block. Kept any longer, it would block the changing thread,
        // which takes the same lock.
        std::lock_guard<std::mutex> hold(hardware().lock);
        hardware().controllers = {1, 2};
        hardware().drives = {{1, {1, 2}}, {2, {1}}, {3, {4}}};
        hardware().models.clear();
    }
    // Kept in a variable because the same object is used twice: it is registered for drives below,
    // and the operating thread also performs it directly, possibly at the same time as a pass runs
    // it.
    Common::shared_ptr<RecordingOperation> driveInfo(
        new RecordingOperation("OPERATION_READ_TEST_DRIVE_INFO", DeviceOperation::KindRead, 15));
    DeviceOperationRegistry<Root>::operations().push_back(OperationPtr(new DiscoverControllers()));
    auto& controllerOps = DeviceOperationRegistry<Controller>::operations();
    controllerOps.push_back(OperationPtr(new RecordingOperation("OPERATION_READ_TEST_INFO", DeviceOperation::KindRead, 15)));
    controllerOps.push_back(OperationPtr(new DiscoverDrives()));
    controllerOps.push_back(OperationPtr(new RecordingOperation("OPERATION_WRITE_TEST", DeviceOperation::KindWrite, 7)));
    controllerOps.push_back(OperationPtr(new AssociateDrives()));
    DeviceOperationRegistry<Drive>::operations().push_back(driveInfo);

    DevicePtr root = makeRoot();
    const int rounds = 30;
    std::atomic<int> operationsRun{0};

    std::thread reenumerating([&] {
        for (int i = 0; i < rounds; ++i) {
            Device::Results results;
            Device::ReenumeratePredicate predicate;
            root->Reenumerate(results, predicate);
        }
    });
    std::thread refreshing([&] {
        for (int i = 0; i < rounds; ++i) {
            if (DevicePtr controller = findByType(root, kControllerType, "1")) {
                controller->Refresh();
                controller->HasOperation("OPERATION_WRITE_TEST");
                // The pointer is declared before the hold so that it is destroyed after it. The
                // lock object therefore stays alive until it has been released, even if the
                // controller leaves the tree in the meantime.
                Device::LockPtr lock = controller->GetLock();
                Hold hold(*lock);
                controller->getAttributeString("ATTR_NAME_UNIQUE_ID");
            }
        }
    });
    std::thread operating([&] {
        for (int i = 0; i < rounds; ++i) {
            if (DevicePtr drive = findByType(root, kDriveType, "1")) {
                if (drive->PerformOperation(driveInfo).isSuccess()) ++operationsRun;
            }
            // With 30 rounds this is true for i = 5, 15 and 25, so controller 2 is reset up to
            // three times, and not at all in a round where it is missing.
            if (i % 10 == 5) {
                if (DevicePtr controller = findByType(root, kControllerType, "2")) controller->Reset();
            }
            // Copying walks the whole tree while the other threads change it, and dropping the
            // copy at once destroys its devices on this thread.
            DevicePtr copy = root->CloneTree();
            copy.reset();
        }
    });
    // The index by unique id, shared by its callers as the bridge's is.
    Core::UniqueIdIndex index;
    std::thread lookingUp([&] {
        for (int i = 0; i < rounds * 10; ++i) {
            for (const char* id : {"C:1", "C:1,D:2", "C:3,D:4"}) {
                DevicePtr found = index.find(root, id);
                // A miss is a normal outcome here: C:3,D:4 can exist only after a pass has seen
                // controller 3. A hit must carry exactly the id asked for, even if the device has
                // just been removed.
                if (!found) continue;
                Device::LockPtr lock = found->GetLock();
                Hold hold(*lock);
                EXPECT_EQ(found->getAttributeString("ATTR_NAME_UNIQUE_ID"), id);
            }
        }
    });
    std::thread changing([&] {
        for (int i = 0; i < rounds; ++i) {
            std::lock_guard<std::mutex> hold(hardware().lock);
            // Even rounds swap controller 2 for 3 and odd rounds swap it back. The last round is i
            // = 29, so the table ends as {1, 2}, which the final checks depend on.
            hardware().controllers = (i % 2 == 0) ? std::vector<int>{1, 3} : std::vector<int>{1, 2};
        }
    });
    reenumerating.join();
    refreshing.join();
    operating.join();
    lookingUp.join();
    changing.join();

    // A last full run settles the tree on the final hardware.
    Device::Results results;
    Device::ReenumeratePredicate predicate;
    // The last concurrent pass may have read the table before its final change, so the tree can be
    // out of date until this run. Afterwards it must hold controllers 1 and 2, and the index must
    // give the same object as the finder.
    root->Reenumerate(results, predicate);
    EXPECT_TRUE(findByType(root, kControllerType, "1"));
    EXPECT_EQ(childrenOf(root).size(), 2u);
    EXPECT_EQ(index.find(root, "C:1").get(), findByType(root, kControllerType, "1").get());
    clearRegistries();
}

}  // namespace
