/*
 * The identifier decides both equality and key, so SetIdentifier must run before either is used;
 * two servers still without a name compare equal.
 */
#include "varn/schema/server.h"

namespace Schema {

void Server::SetIdentifier(const std::string& identifier) {
    Guard hold(GetLock());
    identifier_ = identifier;
}

std::string Server::GetIdentifier() {
    Guard hold(GetLock());
    return identifier_;
}

bool Server::IsSameDevice(Core::Device& other) {
    Server* same = sameClass(other);
    return same != nullptr && same->identifier_ == identifier_;
}

std::string Server::UniqueIdText() { return "SERVER:" + identifier_; }

}  // namespace Schema
