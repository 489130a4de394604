/*
 * Reverses the multi-byte fields of controller records in place on big-endian hosts and leaves the
 * data alone on little-endian ones. Each record kind has a table of fields; recordFields picks the
 * table and swapRecordFields walks it over the buffer. convertRecordByteOrder is the step that
 * looks at the host's byte order, while swapRecordFields swaps wherever it is called.
 */
#include "varn/commands/bmic_byte_order.h"

#include <algorithm>
#include <bit>

namespace {

// clang-format off
constexpr RecordField identifyController[] = {
    {1, 4}, {18, 4}, {22, 4}, {26, 4}, {31, 4}, {45, 4}, {49, 4}, {102, 2}, {143, 2}, {158, 2}, {272, 2},
    {274, 2}, {280, 2}};
// Each pair is a byte offset and a width in bytes: {94, 8} covers bytes 94 to 101.
constexpr RecordField identifyLogicalDrive[] = {
    {2, 4}, {6, 2}, {11, 2}, {15, 2}, {18, 2}, {26, 4}, {94, 8}};
// Entries need not ascend by offset, as 138 before 122 shows. They must not overlap, or a byte
// would be moved twice.
constexpr RecordField identifyPhysicalDrive[] = {
    {2, 2}, {4, 4}, {8, 4}, {108, 4}, {116, 4}, {138, 4}, {122, 8}, {130, 8}, {194, 2}, {1796, 2}, {1860, 2},
    {1858, 2}};
constexpr RecordField passThroughSpecialInquiry[] = {
    {8, 4}, {274, 4}, {540, 4}};
constexpr RecordField senseBusParameters[] = {
    {128, 2}};
constexpr RecordField cacheConfigStatus[] = {
    {4, 2}, {6, 2}, {32, 4}, {28, 4}, {36, 2}, {38, 2}, {40, 2}, {42, 2}, {44, 2}, {46, 2}, {208, 2}, {211, 4},
    {218, 2}, {222, 2}};
constexpr RecordField controllerParameters[] = {
    {3, 2}, {6, 2}, {8, 2}, {116, 4}, {132, 4}};
constexpr RecordField logicalDriveConfig[] = {
    {4, 2}, {8, 2}, {10, 2}, {12, 2}, {14, 2}, {16, 8}, {24, 2}, {30, 2}, {35, 2}, {39, 2}, {42, 2}, {46, 4},
    {50, 2}, {52, 4}, {62, 2}, {66, 4}, {74, 4}, {78, 4}, {234, 8}, {242, 8}};
constexpr RecordField logicalDriveStatus[] = {
    {1, 4}, {421, 4}, {490, 4}, {494, 4}, {531, 4}, {988, 8}, {996, 2}, {998, 2}};
constexpr RecordField mnpStatistics[] = {
    {68, 4}, {72, 8}, {80, 4}, {84, 4}, {88, 8}, {96, 8}, {104, 4}, {108, 4}, {112, 8}, {120, 8}, {128, 4},
    {132, 2}, {134, 2}, {136, 2}, {138, 2}, {140, 2}, {142, 4}, {146, 4}, {150, 2}, {152, 2}, {154, 2},
    {156, 2}, {158, 2}, {160, 2}, {162, 2}, {164, 2}, {166, 4}, {170, 4}, {174, 4}, {178, 4}, {182, 4},
    {186, 2}, {188, 2}, {198, 2}, {200, 2}, {202, 2}, {204, 2}, {206, 2}, {208, 4}};
constexpr RecordField mnpStatus[] = {
    {2, 2}, {4, 2}};
constexpr RecordField maintenanceOperation[] = {
    {4, 4}};
constexpr RecordField surfaceStatus[] = {
    {100, 2}};
// clang-format on

}  // namespace

// The spans refer to constant tables that last as long as the program, so callers may keep them. A
// new record kind needs both a table and a case here.
std::span<const RecordField> recordFields(RecordOrder record) {
    switch (record) {
    case RecordOrder::None: return {};
    case RecordOrder::IdentifyController: return identifyController;
    case RecordOrder::IdentifyLogicalDrive: return identifyLogicalDrive;
    case RecordOrder::IdentifyPhysicalDrive: return identifyPhysicalDrive;
    case RecordOrder::PassThroughSpecialInquiry: return passThroughSpecialInquiry;
    case RecordOrder::SenseBusParameters: return senseBusParameters;
    case RecordOrder::CacheConfigStatus: return cacheConfigStatus;
    case RecordOrder::ControllerParameters: return controllerParameters;
    case RecordOrder::LogicalDriveConfig: return logicalDriveConfig;
    case RecordOrder::LogicalDriveStatus: return logicalDriveStatus;
    case RecordOrder::MNPStatistics: return mnpStatistics;
    case RecordOrder::MNPStatus: return mnpStatus;
    case RecordOrder::MaintenanceOperation: return maintenanceOperation;
    case RecordOrder::SurfaceStatus: return surfaceStatus;
    }
    // Reached by a value outside the enumerators; the empty span means that nothing gets swapped.
    return {};
}

void swapRecordFields(RecordOrder record, std::uint8_t* data, std::size_t length) {
    if (data == nullptr) return;
    for (const RecordField& field : recordFields(record)) {
        // A short reply is converted as far as it goes. With 512 bytes of physical drive data,
        // {194, 2} is swapped and {1796, 2} is skipped. The loop goes on instead of stopping,
        // because a later entry may lie at a lower offset.
        if (std::size_t(field.offset) + field.width > length) continue;
        // Working on bytes allows fields at odd offsets such as {1, 4}, where an integer access
        // could be misaligned. Bytes 12 34 56 78 become 78 56 34 12.
        std::reverse(data + field.offset, data + field.offset + field.width);
    }
}

// Call it exactly once per crossing between host and controller: on a big-endian host a repeated
// call would put the fields back in their former order.
void convertRecordByteOrder([[maybe_unused]] RecordOrder record, [[maybe_unused]] std::uint8_t* data,
                            [[maybe_unused]] std::size_t length, ByteOrderDirection) {
    // Reversing a field is its own inverse, so both directions swap alike.
    if constexpr (std::endian::native == std::endian::big) swapRecordFields(record, data, length);
}
