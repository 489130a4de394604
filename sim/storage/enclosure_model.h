#pragma once
// A simulated enclosure services processor (SES target, peripheral device
// type 0Dh): INQUIRY with the EncServ bit and the VPD pages 00h, 80h and
// 83h; RECEIVE DIAGNOSTIC RESULTS of the supported pages list (00h), the
// configuration page (01h) and the element descriptor page (07h) built from
// the enclosure's element types (a raw page of the scenario replaces a built
// one); firmware download by WRITE BUFFER in modes 01h, 05h, 07h, 0Eh and
// 0Fh, binary or as S-record text; READ BUFFER of the download buffer, of the
// component version table (buffer D0h) and of the buffers the scenario
// gives. A completed download changes the product revision level INQUIRY
// and the configuration page report; a saved one is kept in the state store
// under "ses:" and the enclosure's logical unit name.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sim/storage/microcode_download.h"
#include "sim/storage/scsi_device_model.h"
#include "sim/storage/ses_download_status.h"
#include "sim/storage/ses_pages.h"
#include "sim/storage/target_factory.h"

namespace sim {
class StateStore;
}

namespace sim::storage {

struct EnclosureConfig {
    std::string name = "enclosure";
    std::string vendor = "ZENTARO";
    std::string product = "ZT BACKPLANE 12";
    std::string revision = "0100";
    std::string serial = "ZTE0000001";
    Bytes logicalUnitName = {0x50, 0x00, 0xB5, 0xA0, 0x00, 0x00, 0x0E, 0x00};  // NAA, 8 bytes
    std::uint64_t sasAddress = 0x5000B5A000000E01ull;
    bool descriptorSense = false;
    std::vector<SesElementType> elementTypes;        // in the order of the configuration page
    std::vector<ComponentVersion> componentVersions; // READ BUFFER D0h; none: no such buffer
    std::map<std::uint8_t, Bytes> diagnosticPages;  // whole raw pages by page code
    std::map<std::uint8_t, Bytes> vpdPages;         // whole raw pages by page code
    std::map<std::uint8_t, Bytes> readBuffers;      // by buffer ID
    std::uint32_t firmwareCapacity = 0x800000;
    std::string takesRevision;  // what every whole image brings (empty: its header's revision)

    // Behind a RAID controller, what its IDENTIFY PHYSICAL DRIVE (15h) says:
    std::string port = "1I";  // two characters
    std::uint8_t box = 1;
    Bytes wwid;               // 8 bytes; empty: the logical unit name
    std::uint8_t boxIndex = 255;  // the controller's enclosure box it lies in (255: none)
    bool managesUbm = false;      // drive flags bit 20: it manages a UBM backplane
    std::uint32_t backplaneBufferSize = 0;
    // After an activating reset (WRITE BUFFER mode 0Fh):
    int absentFor = 0;               // REPORT PHYSICAL LUNS it is missing from (-1: never back)
    std::optional<Bytes> wwidAfterReset;  // the identifier it comes back with
    bool keepsRevision = false;      // the reset does not activate the new firmware
};

class EnclosureModel : public ScsiDeviceModel {
public:
    explicit EnclosureModel(EnclosureConfig config, StateStore* store = nullptr);

    const std::string& revision() const { return firmware_.revision(); }
    const DeviceFirmware& firmware() const { return firmware_; }
    const EnclosureConfig& config() const { return config_; }
    static std::string stateKey(const EnclosureConfig& config);

protected:
    Bytes standardInquiry() override;
    std::optional<Bytes> vpdPage(std::uint8_t pageCode) override;
    Bytes vpdPageCodes() override;

private:
    void receiveDiagnosticResults(ScsiExchange& e);
    std::optional<Bytes> diagnosticPage(std::uint8_t pageCode);

    EnclosureConfig config_;
    DeviceFirmware firmware_;
    // Diagnostic page 0Eh: what the downloads by WRITE BUFFER came to.
    SesDownloadStatus downloadStatus_;
};

// An enclosure processor as its controller sees it: the enclosure's own
// answers, and its presence. After the reset that activates new firmware
// (WRITE BUFFER mode 0Fh) it drops off the bus: it answers nothing, the
// controller refuses to identify it and leaves it out of its physical LUN
// list, until it has been missing from `absentFor` lists; then it answers
// again (with `wwidAfterReset`, when given).
class SepEnclosure : public ScsiTarget {
public:
    explicit SepEnclosure(std::shared_ptr<EnclosureModel> model);
    void execute(ScsiExchange& exchange) override;

    // The controller lists its physical LUNs: answers whether the SEP is
    // listed (and counts the list when it is not).
    bool listedInReport();
    bool present();
    // The 3072-byte IDENTIFY PHYSICAL DRIVE reply of the SEP.
    std::vector<std::uint8_t> identify();
    EnclosureModel& model() { return *model_; }

private:
    void dropOff();

    std::shared_ptr<EnclosureModel> model_;
    Bytes wwid_;
    int absent_ = 0;  // lists still to miss; -1: gone for good
    std::mutex mutex_;
};

// The maker of the scenario kind "enclosure" (sim/storage/target_factory.h).
TargetModels makeEnclosure(TargetContext& context);

}  // namespace sim::storage
