/*
 * Checks the store behind the global `Msg`: lines go in through the add and insert calls, and the
 * resulting lists, counts and log texts are compared. List contents are read back as one string
 * with the CRs included, so order and line ends are checked together, while `Total` and `MsgBytes`
 * are checked apart because they follow other counting rules. The later tests walk a body with a
 * `BodyCursor`, by byte budget, by mode and through MIME boundaries. Tests that need a second
 * message or a clean one call `MsgsNew`, `MsgsNewReceived` or `MsgPushState` midway.
 */
#include "foundation/message.h"

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/swapfile.h"
#include "platform/memory.h"
#include "tests/msgstore_fixture.h"

namespace crv {
namespace {

using testutil::BodyText;
using testutil::ListText;
using testutil::NodeCount;

class MessageTest : public testutil::MsgStoreTest {};

TEST_F(MessageTest, EachKindAppendsToItsListAndCountsCharacters) {
  // The list is named by a member pointer and looked up only after the adds, since a new message
  // has no list until its first line is stored.
  struct Case {
    uint8_t kind;
    LineList* MsgRecord::*list;
  };
  const Case cases[] = {{LineFtnHeader, &MsgRecord::HeaderTop_F},
                        {LineRfcHeader, &MsgRecord::HeaderTop_U},
                        {LineFtnFooter, &MsgRecord::FooterTop_F},
                        {LineCopiedHeader, &MsgRecord::CopiedHeadersTop_F}};
  for (const Case& c : cases) {
    // A fresh message for each kind keeps the expected 5 (0 + 3 + 2) free of the characters
    // counted in the round before.
    MsgsNew();
    MsgsAddLine(c.kind, "");
    MsgsAddLine(c.kind, "abc");
    MsgsAddText(c.kind, "xy");
    LineList* l = Msg.*(c.list);
    ASSERT_NE(l, nullptr) << int(c.kind);
    EXPECT_EQ(ListText(l), "\rabc\rxy");
    EXPECT_EQ(l->Total, 5);  // the empty line adds 0, the CR of a line is not counted
    EXPECT_EQ(Msg.MsgBytes, 5);
  }
  MsgsNew();
  MsgsAddLine(LineDiscard, "gone");
  // Kind 5 has no constant of its own; like the discard kind it must store nothing, count nothing
  // and create no list.
  MsgsAddLine(5, "unused kind");
  EXPECT_EQ(Msg.MsgBytes, 0);
  EXPECT_EQ(Msg.HeaderTop_F, nullptr);
  EXPECT_EQ(Msg.Body[1], nullptr);
}

TEST_F(MessageTest, BodyAppendsToCurrentPartButInsertsIntoPartOne) {
  // Appending follows `CurrentBodyPart`, here 3, while inserting goes to part 1 whatever the
  // current part is. Each insert lands in front of the former one, so the later line reads first.
  Msg.CurrentBodyPart = 3;
  MsgsAddLine(LineBody, "three");
  MsgsInsertLine(LineBody, "top");
  MsgsInsertLine(LineBody, "above top");
  EXPECT_EQ(ListText(Msg.Body[3]), "three\r");
  EXPECT_EQ(ListText(Msg.Body[1]), "above top\rtop\r");
  EXPECT_EQ(BodyText(), "above top\rtop\rthree\r");
}

TEST_F(MessageTest, TextsLongerThanALineAreStoredAsPiecesWithOneLineEnd) {
  std::string longText(600, 'x');
  MsgsAddLine(LineBody, longText);
  // The 600 characters and their CR fill three nodes. Only the last piece carries the CR, so a
  // reader that counts line ends still sees one line, and `Total` stays at 600.
  EXPECT_EQ(NodeCount(Msg.Body[1]), 3);
  EXPECT_EQ(ListText(Msg.Body[1]), longText + "\r");
  EXPECT_EQ(Msg.Body[1]->Total, 600);
  // Inserting puts text at the front of a list, yet the piece with the CR must still come out as
  // the last of the three.
  MsgsInsertLine(LineFtnHeader, longText);
  EXPECT_EQ(ListText(Msg.HeaderTop_F), longText + "\r");
}

TEST_F(MessageTest, WalkersStopModifyAndConsume) {
  // A walk over a null list must not call the callback, and it returns false because nothing
  // stopped it.
  EXPECT_FALSE(MFE(nullptr, [](std::string&) {
    ADD_FAILURE();
    return false;
  }));
  for (const char* s : {"a", "b", "c"}) MsgsAddLine(LineFtnFooter, s);
  int seen = 0;
  EXPECT_TRUE(MFE(Msg.FooterTop_F, [&](std::string& line) {
    ++seen;
    return line == "b\r";
  }));
  EXPECT_EQ(seen, 2);
  // `Locked` marks a list with a walk inside it, so it has to be released on the early stop as
  // well as at the end.
  EXPECT_FALSE(Msg.FooterTop_F->Locked);

  // A change of length is kept and logged.
  MFE(Msg.FooterTop_F, [](std::string& line) {
    // The callback gets the stored line by reference, so assigning to it changes the list itself.
    if (line == "c\r") line = "cc\r";
    return false;
  });
  EXPECT_EQ(ListText(Msg.FooterTop_F), "a\rb\rcc\r");
  EXPECT_NE(LogText().find("[MFE] Modify: cc"), std::string::npos);

  // MFEK hands every line over and leaves the list nil; the callback rebuilds a fresh list.
  LineList* footer = Msg.FooterTop_F;
  // The list is detached from `Msg` first. Otherwise the callback would append to the very list
  // being consumed instead of starting a new one.
  Msg.FooterTop_F = nullptr;
  MFEK(footer, [](std::string& line) {
    // The line handed over still has its CR, hence `MsgsAddText`; `MsgsAddLine` would add a second
    // one.
    if (line != "b\r") MsgsAddText(LineFtnFooter, line);
  });
  EXPECT_EQ(footer, nullptr);
  EXPECT_EQ(ListText(Msg.FooterTop_F), "a\rcc\r");
}

TEST_F(MessageTest, CopySizesAndLineCounts) {
  for (const char* s : {"one", "two", "three"}) MsgsAddLine(LineFtnHeader, s);
  EXPECT_EQ(MsgsCopyLineList(Msg.HeaderTop_F, 1), 1);
  EXPECT_EQ(ListText(Msg.Body[1]), "one\r");
  // A limit of 0 means no limit, so all three header lines are copied behind the one already
  // there, which gives the 4 body lines below.
  EXPECT_EQ(MsgsCopyLineList(Msg.HeaderTop_F, 0), 3);
  EXPECT_EQ(MsgsCountBodyLines(), 4);

  Msg.CurrentBodyPart = 2;
  MsgsAddLine(LineBody, "begin 644 x");
  Msg.Body[2]->PartKind = PartEncoded;
  const int64_t plain = Msg.Body[1]->Total;
  EXPECT_EQ(MsgsBodySize(false), plain);
  // "begin 644 x" is 11 characters without its CR. An encoded part counts only when attachments
  // are asked for.
  EXPECT_EQ(MsgsBodySize(true), plain + 11);

  // Headers and footer count only for the side the message is ready on.
  MsgsAddLine(LineFtnFooter, "--- x");
  // With `Ready_F` and `Ready_U` both 0 neither side counts, so the total is the body alone even
  // though a header and a footer exist. Echomail then adds the header total and the 5 characters
  // of "--- x".
  EXPECT_EQ(MsgsTotalSize(), MsgsBodySize(true));
  Msg.Ready_F = ReadyF_Echomail;
  EXPECT_EQ(MsgsTotalSize(), MsgsBodySize(true) + Msg.HeaderTop_F->Total + 5);
}

TEST_F(MessageTest, FirstRowReadAndDelete) {
  std::string line = "x";
  // The line starts as "x" to show that an empty body clears the caller's string and does not
  // leave the old value in it.
  MsgsGetFirstRowInBody(line);
  EXPECT_EQ(line, "");
  DeleteFirstRowFromBody();
  EXPECT_NE(LogText().find("DeleteFirstRowFromBody failed: no lines left?"), std::string::npos);

  // Part 1 stays empty here, so the first row has to be looked for in the following parts.
  Msg.CurrentBodyPart = 2;
  MsgsAddLine(LineBody, "first");
  MsgsAddLine(LineBody, "second");
  MsgsGetFirstRowInBody(line);
  EXPECT_EQ(line, "first\r");
  DeleteFirstRowFromBody();
  MsgsGetFirstRowInBody(line);
  EXPECT_EQ(line, "second\r");
  EXPECT_EQ(Msg.Body[2]->Total, 5);  // 11 added without CRs, less the 6 stored bytes of "first"
  DeleteFirstRowFromBody();
  // Both ends must become null with the last row; a `Last` left behind would point at a released
  // node.
  EXPECT_EQ(Msg.Body[2]->First, nullptr);
  EXPECT_EQ(Msg.Body[2]->Last, nullptr);
}

TEST_F(MessageTest, BodyPartsInsertAndMerge) {
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    Msg.CurrentBodyPart = static_cast<uint8_t>(p);
    MsgsAddLine(LineBody, "part " + std::to_string(p));
  }
  LineList* before[MAX_BODY_PARTS + 1];
  // The list pointers are remembered, not the texts, so the checks prove that whole lists are
  // moved or left in place.
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) before[p] = Msg.Body[p];
  // With all 50 slots taken, shifting down would push part 50 out. The call refuses and leaves the
  // parts as they were.
  EXPECT_FALSE(MsgsInsertBodyPartAtTop());
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) EXPECT_EQ(Msg.Body[p], before[p]);
  EXPECT_NE(LogText().find("[MsgsInsertBodyPartAtTop] Increase MAX_BODY_PARTS!"), std::string::npos);

  MergeBodyParts12();
  EXPECT_EQ(ListText(Msg.Body[1]), "part 1\rpart 2\r");
  EXPECT_EQ(Msg.Body[1]->Total, 12);
  // Part 2 has gone into part 1 (6 + 6 = 12 characters), so the rest move up one slot: old part 3
  // is now part 2, and slot 50 is free.
  for (int p = 2; p <= 49; ++p) EXPECT_EQ(Msg.Body[p], before[p + 1]);
  EXPECT_EQ(Msg.Body[50], nullptr);

  // The slot freed by the merge makes room, so the same call now succeeds and leaves an empty part
  // 1 as the current part.
  EXPECT_TRUE(MsgsInsertBodyPartAtTop());
  EXPECT_EQ(Msg.Body[1], nullptr);
  EXPECT_EQ(Msg.CurrentBodyPart, 1);
  MergeBodyParts12();
  EXPECT_NE(LogText().find("Merge1&2: Top1 is NIL"), std::string::npos);
}

TEST_F(MessageTest, EnsureBlankLastLine) {
  MsgsEnsureBlankLastLine();
  EXPECT_EQ(BodyText(), "\r");
  // The last line is blank already, so a second call adds nothing.
  MsgsEnsureBlankLastLine();
  EXPECT_EQ(BodyText(), "\r");
  MsgsAddLine(LineBody, "text");
  MsgsEnsureBlankLastLine();
  EXPECT_EQ(BodyText(), "\rtext\r\r");
}

TEST_F(MessageTest, ResetLogsEveryDestinationLeftAndQuietFreeLogsNone) {
  for (const char* name : {"Joe", "Ann"}) {
    DestRecord* d = new DestRecord;
    d->Kind = destFTN;
    d->Name = name;
    d->FtnAddress = FtnAddress{2, 280, 1, 0, ""};
    d->RfcAddress = "x@y";
    d->Next = Msg.FirstDest;
    // Records are put in at the head, so Ann stands before Joe. The chain belongs to the message
    // from here on, and the store frees it.
    Msg.FirstDest = d;
  }
  MsgsNew();
  std::string log = LogText();
  EXPECT_NE(log.find("Not delivered to: FTN/Ann/2:280/1/x@y"), std::string::npos);
  EXPECT_NE(log.find("Not delivered to: FTN/Joe/2:280/1/x@y"), std::string::npos);
  EXPECT_EQ(Msg.FirstDest, nullptr);

  Msg.FirstDest = new DestRecord;
  FreeDestinations(true);
  // The log must be unchanged since the copy taken above, which shows that the quiet release
  // writes nothing.
  EXPECT_EQ(LogText(), log);
}

TEST_F(MessageTest, ResetRestoresStartValues) {
  Msg.Ready_F = 4;
  Msg.AreaRecNrs[1] = 7;
  Msg.AreaMsgIds[1] = "0000abcd";
  Msg.SenderUserRecNr = 12;
  Msg.FilterUsed = 2;
  Msg.ListPos = 40;
  Msg.FromAddr_F = FtnAddress{2, 280, 5, 0, ""};
  Msg.Subj_U = "Subject: x";
  MsgsNewReceived();
  EXPECT_EQ(Msg.SenderUserRecNr, 12);  // kept for a received message
  EXPECT_EQ(Msg.Ready_F, 0);
  EXPECT_EQ(Msg.AreaRecNrs[1], kMsgNoRecord);
  EXPECT_EQ(Msg.AreaMsgIds[1], "");
  // Several start values are not zero: 9 for the two filter fields, -1 for `ListPos` and
  // `kMsgNoRecord` for record numbers.
  EXPECT_EQ(Msg.FilterUsed, 9);
  EXPECT_EQ(Msg.FilterMoveAction, 9);
  EXPECT_EQ(Msg.ListPos, -1);
  EXPECT_EQ(Msg.FromAddr_F.net, 0);
  EXPECT_EQ(Msg.Subj_U, "");
  MsgsNew();
  EXPECT_EQ(Msg.SenderUserRecNr, kMsgNoRecord);
}

TEST_F(MessageTest, HeaderCrCheck) {
  Msg.Subj_U = "Subject: a\rb";
  Msg.UUCP_From_ = "From x";
  MsgsCheckHeaderCRs();
  // The subject is emptied so that the second check is about `UUCP_From_` alone. That field must
  // end in a CR and hold no other: "From x" lacks it, "From x\r more\r" has one too early.
  Msg.Subj_U.clear();
  Msg.UUCP_From_ = "From x\r more\r";
  MsgsCheckHeaderCRs();
  std::string log = LogText();
  EXPECT_NE(log.find("[Msgs] Found #13 in Msg.Subj_U"), std::string::npos);
  EXPECT_NE(log.find("[Msgs] Missing #13 in Msg.UUCP_From_"), std::string::npos);
  EXPECT_NE(log.find("[Msgs] Badly placed #13 in Msg.UUCP_From_"), std::string::npos);
}

// MLFE cuts a body into pieces of a byte budget; every line comes exactly once.
TEST_F(MessageTest, BodyWalkByBudgetGivesEveryLineOnce) {
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    Msg.CurrentBodyPart = static_cast<uint8_t>(1 + i / 15);
    std::string line = "line " + std::to_string(i) + std::string(i % 7, '.');
    MsgsAddLine(LineBody, line);
    expected += line + "\r";
  }
  BodyCursor cursor;
  InitBodyCursor(cursor, 1);
  std::string out;
  int calls = 0;
  bool done = false;
  // The limit of 100 calls ends the loop should the cursor stop moving forward.
  while (!done && calls < 100) {
    std::string piece;
    done = MLFE(cursor, 50, [&](std::string& line) {
      piece += line;
      return false;
    });
    EXPECT_LE(piece.size(), 50u);
    out += piece;
    ++calls;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(out, expected);
  // The 40 lines hold 425 bytes with their CRs, which cannot fit into fewer than 9 pieces of 50.
  EXPECT_GT(calls, 7);
}

TEST_F(MessageTest, BodyWalkGivesAttachmentPartAsItsNote) {
  MsgsAddLine(LineBody, "text");
  Msg.CurrentBodyPart = 2;
  MsgsAddLine(LineBody, "begin 644 file.zip");
  MsgsAddLine(LineBody, "M12345");
  Msg.Body[2]->PartKind = PartEncoded;
  Msg.Body[2]->PartText = "[file.zip decoded]";
  Msg.CurrentBodyPart = 3;
  MsgsAddLine(LineBody, "after");
  for (uint8_t mode : {0, 1}) {
    BodyCursor cursor;
    InitBodyCursor(cursor, mode);
    std::string out;
    EXPECT_TRUE(MLFE(cursor, 100000, [&](std::string& line) {
      out += line;
      return false;
    }));
    // `PartText` is kept without a line end; the walk supplies the CR when it gives the note in
    // place of the part.
    EXPECT_EQ(out, mode == 0 ? "text\r[file.zip decoded]\rafter\r" : "text\rbegin 644 file.zip\rM12345\rafter\r");
  }
}

TEST_F(MessageTest, MultipartWalkSkipsPartHeadersAndEndsAtClosingBoundary) {
  Msg.IsMime = true;
  Msg.Boundary_U = "XyZ";
  for (const char* s : {"--XyZ", "Content-Type: text/plain", "Content-Transfer-Encoding: 8bit", "",
                        "Hello", ""})
    MsgsAddLine(LineBody, s);
  Msg.CurrentBodyPart = 2;
  for (const char* s : {"--XyZ--", "epilogue"}) MsgsAddLine(LineBody, s);
  BodyCursor cursor;
  InitBodyCursor(cursor, 1);
  std::string out;
  EXPECT_TRUE(MLFE(cursor, 100000, [&](std::string& line) {
    out += line;
    return false;
  }));
  // The boundary line and the part's headers up to the blank line are dropped. The blank line
  // after "Hello" is body text and stays, and the closing boundary ends the walk before
  // "epilogue".
  EXPECT_EQ(out, "Hello\r\r");

  // Without the opening boundary first, part 1 is the preamble and is left out.
  MsgsNew();
  Msg.IsMime = true;
  Msg.Boundary_U = "XyZ";
  MsgsAddLine(LineBody, "This is a multi-part message in MIME format.");
  Msg.CurrentBodyPart = 2;
  for (const char* s : {"--XyZ", "Content-Type: text/plain", "", "Body"}) MsgsAddLine(LineBody, s);
  // The cursor still stands at the end of the former message, so it has to be set up again before
  // it is used on this one.
  InitBodyCursor(cursor, 1);
  out.clear();
  MLFE(cursor, 100000, [&](std::string& line) {
    out += line;
    return false;
  });
  EXPECT_EQ(out, "Body\r");
}

TEST_F(MessageTest, CopyBodyFromSavedMessage) {
  MsgsCopyBodyFromPrevMsg();
  EXPECT_NE(LogText().find("MsgsCopyBodyFromPrevMsg: There is no previous message!!"), std::string::npos);
  MsgsAddLine(LineBody, "original");
  Msg.CurrentBodyPart = 2;
  MsgsAddLine(LineBody, "=begin");
  Msg.Body[2]->PartKind = PartEncoded;
  Msg.Body[2]->PartText = "note";
  MsgPushState();
  // This line opens part 1 of the new message, so the saved parts 1 and 2 must arrive as parts 2
  // and 3, with kind and note text carried along.
  MsgsAddLine(LineBody, "Your message follows:");
  MsgsCopyBodyFromPrevMsg();
  EXPECT_EQ(ListText(Msg.Body[1]), "Your message follows:\r");
  EXPECT_EQ(ListText(Msg.Body[2]), "original\r");
  EXPECT_EQ(ListText(Msg.Body[3]), "=begin\r");
  EXPECT_EQ(Msg.Body[3]->PartKind, PartEncoded);
  EXPECT_EQ(Msg.Body[3]->PartText, "note");
  MsgPopState();
}

TEST_F(MessageTest, DeliveryStatesCoverEveryUserRecord) {
  AllocUserDeliveryFlags(5);
  EXPECT_EQ(Msg.UserDeliveryCount, 5);
  // Five users need six entries, because record numbers start at 1 and index 0 is unused.
  ASSERT_EQ(Msg.UserDeliveryStates.size(), 6u);
  Msg.UserDeliveryStates[5] = UdsDelivered;
  FreeUserDeliveryFlags();
  EXPECT_EQ(Msg.UserDeliveryCount, 0);
}

}  // namespace
}  // namespace crv
