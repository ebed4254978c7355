/*
 * Holds the three tables as process-wide copies; each setter overwrites a whole table, so nothing
 * is merged.
 */
#include "ftn/gatewayentries.h"

namespace crv {

namespace {

DeliveryEntries deliveryEntries;
RunEntries runEntries;
RuleEntries ruleEntries;

}  // namespace

void SetDeliveryEntries(const DeliveryEntries& entries) { deliveryEntries = entries; }
// Returns the live table, so a caller who wants to restore it later must copy it first.
const DeliveryEntries& CurrentDeliveryEntries() { return deliveryEntries; }

void SetRunEntries(const RunEntries& entries) { runEntries = entries; }
const RunEntries& CurrentRunEntries() { return runEntries; }

void SetRuleEntries(const RuleEntries& entries) { ruleEntries = entries; }
const RuleEntries& CurrentRuleEntries() { return ruleEntries; }

}  // namespace crv
