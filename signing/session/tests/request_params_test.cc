/*
 * Pins down what closing a session does to the parameters and what a snapshot costs. The first
 * test dirties a bare RequestParams and resets it directly; the other two go through a
 * RequestParamStore and look only at its snapshots.
 */
#include "signing/session/request_params.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::session {
namespace {

// Every value as a request that sent "7" for each name leaves it.
RequestParams AllSevens() {
  RequestParams p;
  p.nLogo = u"7";
  // Seven is neither an initial nor an after-close value of these fields, so a field that the
  // reset forgets shows up as 7.
  for (uint32_t RequestParams::*field :
       {&RequestParams::nPenwidth, &RequestParams::width, &RequestParams::height, &RequestParams::nImageType,
        &RequestParams::nImageWidth, &RequestParams::nImageHeight, &RequestParams::pencolor, &RequestParams::backcolor,
        &RequestParams::bordercolor, &RequestParams::showDialog, &RequestParams::maxCandNum,
        &RequestParams::recognizeFlag, &RequestParams::fingerFap, &RequestParams::titleType}) {
    p.*field = 7;
  }
  for (int32_t RequestParams::*field :
       {&RequestParams::nOrgX, &RequestParams::nOrgY, &RequestParams::initMode, &RequestParams::signMode}) {
    p.*field = 7;
  }
  p.sourceData = "7";
  p.backPage = "7";
  return p;
}

TEST(RequestParamsTest, CloseResetsTheSessionValuesAndKeepsTheRest) {
  RequestParams p = AllSevens();
  // Both the item and the index are dirtied, since a reset of only one of them would leave the
  // other behind.
  p.setText.items[4] = {30, 40, u"hi"};
  p.setText.highest_index = 4;
  ResetAfterSessionClose(p);

  // The reset does not assign this field, so the 7 must survive.
  EXPECT_EQ(p.recognizeFlag, 7u);
  EXPECT_EQ(p.width, 600u);
  EXPECT_EQ(p.height, 400u);
  EXPECT_EQ(p.nLogo, u"");
  EXPECT_EQ(p.nPenwidth, 2u);
  EXPECT_EQ(p.nOrgX, -1);
  EXPECT_EQ(p.nOrgY, -1);
  EXPECT_EQ(p.nImageType, 3u);
  EXPECT_EQ(p.nImageWidth, 0u);
  EXPECT_EQ(p.nImageHeight, 0u);
  EXPECT_EQ(p.pencolor, 0xFF000000u);
  EXPECT_EQ(p.backcolor, 0xE0F8E0u);
  EXPECT_EQ(p.bordercolor, 0xFF0000u);
  EXPECT_EQ(p.showDialog, 1u);
  EXPECT_EQ(p.maxCandNum, 1u);
  EXPECT_EQ(p.fingerFap, 0u);
  EXPECT_EQ(p.sourceData, "");
  EXPECT_EQ(p.initMode, 0);
  EXPECT_EQ(p.signMode, 0);
  EXPECT_EQ(p.titleType, 0u);
  EXPECT_EQ(p.backPage, "");
  // The pad's texts are one signer's: none reaches the next session.
  EXPECT_EQ(p.setText.highest_index, -1);
  EXPECT_EQ(p.setText.items[4].text, u"");
  EXPECT_EQ(p.setText.items[4].x, 0);
}

// A copy of the table (every request, every snapshot) shares its texts
// instead of copying them, so its cost does not grow with what was sent.
TEST(RequestParamsTest, CopiesShareTheirTexts) {
  RequestParamStore store;
  store.Update([](RequestParams& p) {
    // The texts must not be empty: two empty texts count as shared, so they would pass without
    // proving anything.
    p.sourceData = std::string(1 << 20, 's');
    p.backPage = std::string(1 << 20, 'b');
    p.nLogo = u"title";
    p.setText.items[7].text = u"pad";
  });
  const RequestParams a = store.Snapshot();
  const RequestParams b = store.Snapshot();
  // SharesWith compares the storage pointers, so an equal text in a separate buffer would fail
  // here.
  EXPECT_TRUE(a.sourceData.SharesWith(b.sourceData));
  EXPECT_TRUE(a.backPage.SharesWith(b.backPage));
  EXPECT_TRUE(a.nLogo.SharesWith(b.nLogo));
  EXPECT_TRUE(a.setText.items[7].text.SharesWith(b.setText.items[7].text));
  EXPECT_EQ(b.sourceData.size(), size_t{1} << 20);
}

TEST(RequestParamsTest, StoreAppliesUpdatesAndResetsUnderItsLock) {
  RequestParamStore store;
  EXPECT_EQ(store.Snapshot().width, 500u);
  EXPECT_EQ(store.Snapshot().height, 300u);
  // Starting from 900 shows that the reset really writes the width, and the 600 expected below
  // tells the after-close value from the initial 500.
  store.Update([](RequestParams& p) { p.width = 900; });
  EXPECT_EQ(store.Snapshot().width, 900u);
  store.ResetAfterSessionClose();
  EXPECT_EQ(store.Snapshot().width, 600u);
}

}  // namespace
}  // namespace qz::session
