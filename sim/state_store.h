#pragma once
// What simulated devices keep from one run to the next (CORVEX_SIM_STATE):
// a JSON file with one object per device, keyed by the device's identity
// (its world-wide name, or its serial number, with a prefix naming the kind
// of device). A device model reads its entry when it is built and writes it
// whenever its lasting state changes (a flash that was saved), so a later
// run over the same scenario finds the new firmware.
//
// File: { "devices": { "<key>": { ... } } }. A missing file is an empty
// store; a file that is not such an object stops with std::runtime_error.
// Every change rewrites the file at once (through a temporary file beside
// it). A store without a path keeps its entries in memory only.
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sim {

class StateStore {
public:
    StateStore();
    explicit StateStore(std::string path);
    ~StateStore();

    // The device's entry; null when there is none.
    nlohmann::json get(const std::string& key) const;
    // Replaces the device's entry and saves the file.
    void put(const std::string& key, nlohmann::json entry);
    const std::string& path() const { return path_; }

private:
    void save() const;

    mutable std::mutex mutex_;
    std::string path_;
    // The entries by device key (an object); held apart, so that the
    // many files that see the store need not compile the JSON library.
    std::unique_ptr<nlohmann::json> devices_;
};

}  // namespace sim
