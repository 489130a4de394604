#pragma once
// The feature-page readers of the controller information operation, called
// in their fixed order with the same four inputs: the controller, its
// IDENTIFY CONTROLLER reply, its SENSE FEATURE PAGES reply (zeros when the
// command was not sent or failed) and whether feature pages are in use.
// Each reader looks up its own page (Schema::ArrayController::FindFeaturePage)
// only when they are in use, and otherwise falls back on identify bits or
// its not-reported values. Where two readers write the same attribute the
// later one wins.
#include <span>

#include "varn/schema/array_controller.h"
#include "varn/schema/reply_fields.h"

namespace Operations {

using FeaturePageReader = void (*)(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                                   Schema::ReplyBytes featurePages, bool featurePagesInUse);

struct FeaturePageReaderEntry {
    const char* name;
    FeaturePageReader read;
};

// The 23 readers in call order.
std::span<const FeaturePageReaderEntry> featurePageReaders();

// Calls every reader in order; a reader's outcome (an absent page, a failed
// command of its own) never stops the ones after it.
void publishFeaturePages(Schema::ArrayController& controller, Schema::ReplyBytes identify,
                         Schema::ReplyBytes featurePages, bool featurePagesInUse);

}  // namespace Operations
