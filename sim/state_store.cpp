/*
 * Keeps one JSON entry per device in memory and mirrors the whole set to a file. The constructor
 * with a path loads it; put() changes an entry and calls save() under the lock that get() also
 * takes.
 */
#include "sim/state_store.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace sim {

StateStore::StateStore() : devices_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}

// Defined here because unique_ptr needs the complete JSON type to delete it, and the header has
// only a forward declaration.
StateStore::~StateStore() = default;

StateStore::StateStore(std::string path) : StateStore() {
    path_ = std::move(path);
    std::ifstream in(std::filesystem::path(path_), std::ios::binary);
    if (!in) return;  // nothing kept yet
    nlohmann::json root;
    try {
        in >> root;
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("simulator state " + path_ + ": " + e.what());
    }
    if (!root.is_object() || !root.contains("devices") || !root["devices"].is_object())
        throw std::runtime_error("simulator state " + path_ + ": needs an object with a \"devices\" object");
    *devices_ = root["devices"];
}

nlohmann::json StateStore::get(const std::string& key) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = devices_->find(key);
    // find() does not insert, as operator[] would for a missing key; the caller gets a copy.
    return it == devices_->end() ? nlohmann::json() : *it;
}

void StateStore::put(const std::string& key, nlohmann::json entry) {
    std::lock_guard<std::mutex> hold(mutex_);
    (*devices_)[key] = std::move(entry);
    save();
}

// Runs with mutex_ held by put() and must not lock it again.
void StateStore::save() const {
    if (path_.empty()) return;
    const std::filesystem::path target(path_);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("simulator state " + path_ + ": cannot be written");
        out << nlohmann::json{{"devices", *devices_}}.dump(2) << '\n';
        if (!out) throw std::runtime_error("simulator state " + path_ + ": cannot be written");
    }
    // An error thrown above leaves the old file in place, and the block has closed the stream
    // before the rename.
    std::filesystem::rename(temporary, target);
}

}  // namespace sim
