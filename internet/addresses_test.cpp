// Address and name translation: host-name parts of FTN addresses, local parts of FTN names, FTN
// names of RFC address lines and the RFC sender of an FTN message.
#include "internet/addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/message.h"
#include "internet/charsets.h"
#include "foundation/systemconfig.h"

namespace crv {
namespace {

// Leaves the point at 0, a plain node, unless one is given.
FtnAddress A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) {
  FtnAddress a;
  a.zone = z;
  a.net = n;
  a.node = f;
  a.point = p;
  return a;
}

// Gives each test the same start: gateway AKA 2:280/1, "_" as the separator, an 8-bit transport,
// one system domain and no callbacks. SysCfg, the callbacks and Msg are global, so a change made
// by one test would reach the next without the resets here.
class AddressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = SysCfg;
    SysCfg = SystemConfig{};
    SysCfg.SystemPath = std::string(CRV_SOURCE_DIR) + "/data/";
    CharSets_Init();
    ASSERT_TRUE(LoadCharsetsTdb());
    ResolveDefaultCharsets();
    SysCfg.Aka[0] = A(2, 280, 1);
    SysCfg.GatewayAka = 1;
    SysCfg.NameSeparator = '_';
    // A blank switches the second separator off.
    SysCfg.NameSeparator2 = ' ';
    SysCfg.TransportLimitation = 1;
    SysCfg.SystemDomains[0] = "fido.example.org";
    SysCfg.Organization = "Example Gateway";
    SetAddressActions(AddressActions{});
    Msgs_Init();
    MsgsNew();
  }
  void TearDown() override {
    SetAddressActions(AddressActions{});
    MsgsReset(false);
    FreeCharsets();
    SysCfg = saved_;
  }
  SystemConfig saved_;
};

// The cases replace the gateway AKA as well as the address. With small addresses, 2:281/1 seen
// from 2:280/1 differs in the net alone and gives "n281."; the long form writes node, net and zone
// regardless, and adds the point when either side has one.
TEST_F(AddressesTest, DomainPartsInBothForms) {
  struct Case {
    FtnAddress gw;
    FtnAddress a;
    bool small;
    const char* want;
  } cases[] = {
      {A(2, 280, 1), A(2, 280, 5), false, "f5.n280.z2."},
      {A(2, 280, 1), A(2, 280, 5), true, "f5."},
      {A(2, 280, 1), A(2, 281, 1), true, "n281."},
      {A(2, 280, 1), A(1, 281, 7), true, "f7.n281.z1."},
      {A(2, 280, 1), A(2, 280, 5, 3), false, "p3.f5.n280.z2."},
      {A(2, 280, 1), A(2, 280, 5, 3), true, "p3.f5."},
      {A(2, 280, 1, 9), A(2, 280, 5), false, "p0.f5.n280.z2."},
      {A(2, 280, 1), A(2, 280, 1), true, ""},  // the gateway itself: nothing, not even the suffix
  };
  for (const Case& c : cases) {
    SysCfg.Aka[0] = c.gw;
    SysCfg.SmallAddresses = c.small ? 1 : 0;
    EXPECT_EQ(FtnAddressToDomainParts(c.a, "."), c.want) << FtnAddressToText(c.a) << " small " << c.small;
  }
}

// Transport 0 sends characters from 128 up through the table, so \x84 becomes "a" and \xE1 becomes
// "b"; transport 1 leaves them as they are.
TEST_F(AddressesTest, LocalPartsOfFtnNames) {
  struct Case {
    std::string name;
    bool sep;
    uint8_t transport;
    std::string want;
  } cases[] = {
      {"Ada Bell", true, 1, "Ada_Bell"},
      {"Ada Bell   ", true, 1, "Ada_Bell"},
      {"Ada Bell (Sysop)", true, 1, "Ada_Bell_"},
      {"Ada Bell", false, 1, "Ada Bell"},
      {"J\x84rg \xE1", true, 0, "Jarg_b"},
      {"J\x84rg \xE1", true, 1, "J\x84rg_\xE1"},
      {"Se\xA4or \xA5", true, 0, "Senor_N"},
      {"del\x7f", true, 0, "del_"},
      // a crafted name cannot forge an address or a bang path
      {"evil@bank.example", true, 1, "evil_bank.example"},
      {"host!root", true, 1, "host_root"},
      {"a<b>c;d,e\"f\\g", true, 1, "a_b_c_d_e_f_g"},
      {"O'Brien-Smith", true, 1, "O'Brien-Smith"},
  };
  for (const Case& c : cases) {
    SysCfg.TransportLimitation = c.transport;
    EXPECT_EQ(FtnNameToRfcLocalPart(c.name, c.sep), c.want) << c.name;
  }
}

// Covers the places a name can come from and what the cleaning cuts away: "Mary-Ann Smith" ends at
// the "-" and "Bell, Ada" at the comma. A value with no bracket and no "@", like "postmaster",
// comes back unchanged.
TEST_F(AddressesTest, FtnNamesOfRfcLines) {
  struct Case {
    std::string line;
    size_t nameLength;
    char sep;
    std::string want;
  } cases[] = {
      {"From: ADA BELL <ada@example.com>", 5, '_', "Ada Bell"},
      {"From: ada@example.com (ada bell)", 5, '_', "Ada Bell"},
      {"From: ab.clark@example.com", 5, '.', "Ab Clark"},
      {"From: Ab.Clark@example.com", 5, '.', "Ab Clark"},
      {"From: AB_CLARK@example.com", 5, '_', "AB CLARK"},
      {"From: <ada_bell@example.com>", 5, '_', "Ada Bell"},
      {"From: Mary-Ann Smith <mary@example.com>", 5, '_', "Mary"},
      {"From: \"Ada \"Countess\" Lovelace\" <ada@example.com>", 5, '_', "Ada Lovelace"},
      {"From: \"Bell, Ada\" <ada@example.com>", 5, '_', "Bell"},
      {"From: Ada Bell (work) <ada@example.com>", 5, '_', "Ada Bell"},
      {"From: =?UTF-8?Q?Ada_Bell?= <ada@example.com>", 5, '_', "Ada Bell"},
      {"From:ada_bell@example.com", 5, '_', "Ada Bell"},
      {"REPLY-TO:   Ada Bell <ada@example.com>", 9, '_', "Ada Bell"},
      {"ada_bell@example.com", 0, '_', "Ada Bell"},
      {"To: postmaster", 3, '_', "postmaster"},
  };
  for (const Case& c : cases) {
    // The separator belongs to the case: "ab.clark" splits into two words because "." is set for
    // it.
    SysCfg.NameSeparator = c.sep;
    EXPECT_EQ(RfcAddressToFtnName(c.line, c.nameLength), c.want) << c.line;
  }
}

// A local part passed by itself goes through the display name rule, so "ADA_BELL" becomes "Ada
// Bell" here, although capitals in the local part of an address line are kept. With "." as the
// second separator both marks turn into blanks.
TEST_F(AddressesTest, LocalPartsToFtnNames) {
  SysCfg.NameSeparator2 = '.';
  struct Case {
    const char* local;
    const char* want;
  } cases[] = {
      {"ada_bell", "Ada Bell"}, {"ada.bell", "Ada Bell"}, {"ADA_BELL", "Ada Bell"},
      {"McLeod_ian", "McLeod ian"}, {"<\"ada_bell", "Ada Bell"},
  };
  for (const Case& c : cases) EXPECT_EQ(RfcLocalPartToFtnName(c.local), c.want) << c.local;
}

TEST_F(AddressesTest, HeaderValuesAndComments) {
  EXPECT_EQ(HeaderLineValue("Reply-To:x@y"), "x@y");
  EXPECT_EQ(HeaderLineValue("REPLY-TO: \t x@y"), "x@y");
  EXPECT_EQ(RfcCommentText("Ada (Sysop) \\ Bell"), "Ada \\(Sysop\\) \\\\ Bell");
}

// The callbacks are plain function pointers, so their lambdas cannot capture anything; these
// globals carry the answers of the current case to them.
std::string g_newsDomain;
bool g_ourAka = false;
bool g_gatewayNode = false;
std::string g_mapped;

// Walks through the choices of SenderAddress. An own AKA yields the bare system domain and a path
// without a further host, a gateway point puts "p7." in front of that domain, and a mapping is
// tried both as a complete address and as a bare domain, which receives the local part of the
// name.
TEST_F(AddressesTest, FtnSenderToRfc) {
  AddressActions a;
  a.IsOurAka = [](const FtnAddress&) { return g_ourAka; };
  a.IsGatewayNodeOrPoint = [](const FtnAddress&) { return g_gatewayNode; };
  a.FindMapRfcForFtn = [](const std::string&, const FtnAddress&, std::string& out) {
    out = g_mapped;
    return !g_mapped.empty();
  };
  a.NewsDomain = [] { return g_newsDomain; };
  SetAddressActions(a);
  struct Case {
    FtnAddress from;
    bool ourAka, gatewayNode;
    std::string mapped, newsDomain;
    std::string address, path;
  } cases[] = {
      {A(2, 280, 5, 3), false, false, "", "", "Ada_Bell@p3.f5.n280.z2.fido.example.org",
       "fido.example.org!p3.f5.n280.z2.fido.example.org!Ada_Bell"},
      {A(2, 280, 5), false, false, "", "news.example.org", "Ada_Bell@f5.n280.z2.fido.example.org",
       "news.example.org!f5.n280.z2.fido.example.org!Ada_Bell"},
      {A(2, 280, 1), true, false, "", "", "Ada_Bell@fido.example.org", "fido.example.org!Ada_Bell"},
      {A(2, 280, 1, 7), false, true, "", "", "Ada_Bell@p7.fido.example.org",
       "fido.example.org!p7.fido.example.org!Ada_Bell"},
      {A(2, 280, 5), false, false, "ada@elsewhere.example", "", "ada@elsewhere.example",
       "fido.example.org!elsewhere.example!ada"},
      {A(2, 280, 5), false, false, "elsewhere.example", "", "Ada_Bell@elsewhere.example",
       "fido.example.org!elsewhere.example!Ada_Bell"},
  };
  for (const Case& c : cases) {
    g_ourAka = c.ourAka;
    g_gatewayNode = c.gatewayNode;
    g_mapped = c.mapped;
    g_newsDomain = c.newsDomain;
    Msg.FromUser_F = "Ada Bell";
    Msg.FromAddr_F = c.from;
    std::string address, path, org;
    TranslateFtnSenderToRfc(address, path, org);
    EXPECT_EQ(address, c.address) << FtnAddressToText(c.from) << " " << c.mapped;
    EXPECT_EQ(path, c.path) << FtnAddressToText(c.from) << " " << c.mapped;
    // The configured organization stands in, since no case gets one from a user record.
    EXPECT_EQ(org, "Example Gateway");
  }
  // A mapping left over from the last case would win over the host name expected below.
  g_mapped.clear();
  std::string address;
  TranslateFtnToRfcAddress("Bo Ek", A(2, 280, 9), address);
  EXPECT_EQ(address, "Bo_Ek@f9.n280.z2.fido.example.org");
}

}  // namespace
}  // namespace crv
