#include "varn/operations/discovery/discovery_family.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "varn/core/device_operation.h"
#include "varn/core/operation_catalogue.h"

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        std::size_t start = part.find_first_not_of(' ');
        if (start != std::string::npos) parts.push_back(part.substr(start));
    }
    return parts;
}

bool enabledByHost(const std::string& type, const std::string& operation) {
    for (const auto& pair : Core::enabledOperationPairs())
        if (type == pair.typeName && operation == pair.operationName) return true;
    return false;
}

const Core::CatalogueEntry* catalogued(const std::string& type, const std::string& operation) {
    for (const auto& entry : Core::storageCatalogue())
        if (type == entry.typeName && operation == entry.operationName) return &entry;
    return nullptr;
}

// Each row agrees with the storage catalogue: its class row (kind, flags and
// visitor bases in order), its registered pairs with their flags, and the
// pairs that run in an update run (registered set, or enabled by the host).
TEST(DiscoveryFamily, EveryRowAgreesWithTheStorageCatalogue) {
    auto family = Operations::discoveryFamily();
    ASSERT_EQ(family.size(), 26u);
    std::set<std::string> names;
    for (const auto& row : family) {
        SCOPED_TRACE(row.className);
        EXPECT_TRUE(names.insert(row.nameText).second);
        const Core::OperationClassRow* classRow = Core::findOperationClass(row.nameText);
        ASSERT_NE(classRow, nullptr);
        EXPECT_STREQ(classRow->className, row.className);
        EXPECT_EQ(classRow->kind, Core::DeviceOperation::KindDiscover);
        EXPECT_EQ(classRow->flags, 7);
        std::vector<std::string> visitors;
        for (const std::string& base : split(classRow->bases))
            if (base.rfind("Schema::Visitor", 0) == 0) visitors.push_back("Schema::" + base.substr(15));
        EXPECT_EQ(visitors, split(row.visits));

        std::set<std::string> runs;
        for (const std::string& type : split(row.runsInUpdate)) runs.insert(type);
        for (const std::string& pair : split(row.registeredFor)) {
            std::string type = "ATTR_VALUE_TYPE_" + pair.substr(0, pair.find(' '));
            bool set = pair.find("(set)") != std::string::npos;
            const Core::CatalogueEntry* entry = catalogued(type, row.nameText);
            ASSERT_NE(entry, nullptr) << type;
            EXPECT_EQ(entry->attachNow, set) << type;
            bool runsInUpdate = set || enabledByHost(type, row.nameText);
            EXPECT_EQ(runs.count(type.substr(16)) == 1, runsInUpdate) << type;
        }
        EXPECT_EQ(Operations::findDiscoveryFamilyRow(row.className), &row);
    }
    EXPECT_EQ(Operations::findDiscoveryFamilyRow("Operations::ReadArrayInfo"), nullptr);
}

// Within each device type the catalogue registers the discovery operations
// in the family's order.
TEST(DiscoveryFamily, TheCatalogueRegistersEachTypesDiscoveryInOrder) {
    for (const auto& order : Operations::discoveryRegistrationOrder()) {
        std::vector<std::string> expected, registered;
        for (const char* className : order.classNames)
            expected.push_back(Operations::findDiscoveryFamilyRow(className)->nameText);
        for (const auto& entry : Core::storageCatalogue()) {
            const Core::OperationClassRow* classRow = Core::findOperationClass(entry.operationName);
            if (std::string(entry.typeName) == order.typeName && classRow != nullptr &&
                Operations::findDiscoveryFamilyRow(classRow->className) != nullptr)
                registered.push_back(entry.operationName);
        }
        EXPECT_EQ(registered, expected) << order.typeName;
    }
}

}  // namespace
