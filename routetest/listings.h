// The "Routing tables" screen's text: the rules of route.tdb and the local domains in a small
// if/then wording, and the RFC domain routing table, so that the operator sees which rule would
// take a netmail or an e-mail. Both only read the tables.
#pragma once

#include <string>
#include <vector>

namespace crv {

// MAP-FTN, ROUTE-FTN, MAP-RFC (without the "-FU" rules), the local domains and MIME-ATTACH, each
// followed by an empty line.
void ListRoutingTables(std::vector<std::string>& lines);
// The RFC domain routing table, longest pattern first.
void ListRfcDomainRouting(std::vector<std::string>& lines);

}  // namespace crv
