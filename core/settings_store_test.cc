/*
 * Checks how the settings store cuts, joins, refuses and restores its text, using a medium that
 * lives in memory. FaultyMedium wraps that medium and refuses an open, one chosen slot write or a
 * commit on request. The fixture keeps hold of both the storage and the fault switches after the
 * store has taken the medium, so a test can read or replace the raw slots, turn a fault on midway,
 * or start a second store on the same data. The checks compare the raw slots, the current set and
 * the last error.
 */
#include "core/settings_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/memory_slot_medium.h"

namespace kvt {
namespace {

// The version, then 17 values each closed by ';', the sixth of them empty. It has 48 characters
// and so fits in the first slot.
const char kDefaultStorageText[] = "2;16;000000000000;0;N;N;;0;N;Y;N;3;0;0; ;1;00;0;";

// A memory medium that fails where a test asks it to.
class FaultyMedium : public CSlotMedium {
 public:
  // The switches live outside the medium because the store owns the medium through a unique_ptr
  // and a test could not reach them there. The -1 never matches a count that starts at 0, so no
  // write fails by default.
  struct Faults {
    bool open = false;
    int write_at = -1;  // 0-based count of WriteSlot calls in an update
    bool commit = false;
  };

  // The storage is shared, but `faults` is only pointed to and must outlive the medium.
  FaultyMedium(std::shared_ptr<CMemorySlotMedium::Storage> storage, Faults* faults)
      : inner_(std::move(storage)), faults_(faults) {}

  bool Open(CStoreError* error) override {
    if (faults_->open) return Refuse(error);
    return inner_.Open(error);
  }
  bool ReadSlot(int slot, std::string* text, CStoreError* error) override {
    return inner_.ReadSlot(slot, text, error);
  }
  bool BeginUpdate(CStoreError* error) override {
    // Counting restarts with each update, so write_at = 3 refuses the fourth slot write of every
    // update while it is set.
    writes_ = 0;
    return inner_.BeginUpdate(error);
  }
  bool WriteSlot(int slot, const std::string& text, CStoreError* error) override {
    // The count goes up after the comparison, so write_at = 0 refuses the very first write.
    if (writes_++ == faults_->write_at) return Refuse(error);
    return inner_.WriteSlot(slot, text, error);
  }
  bool CommitUpdate(CStoreError* error) override {
    if (faults_->commit) {
      // The store does not abandon an update whose commit failed, so the gathered writes are
      // dropped here to keep the all-or-none rule.
      inner_.AbandonUpdate();
      return Refuse(error);
    }
    return inner_.CommitUpdate(error);
  }
  void AbandonUpdate() override { inner_.AbandonUpdate(); }

 private:
  // Returns false so that a refusing method can fill the error and return in one statement. The
  // tests look for this code and text.
  static bool Refuse(CStoreError* error) {
    *error = CStoreError(5, "injected medium fault");
    return false;
  }

  CMemorySlotMedium inner_;
  Faults* faults_;
  int writes_ = 0;
};

CParamSettings Defaults() {
  CParamSettings set;
  set.SetDefaults();
  return set;
}

// The defaults with LANE IDS set, unchecked, so that the storage text has
// exactly `length` characters (the default text with a one-character LANE IDS
// has 48).
CParamSettings SetOfLength(size_t length, char fill = 'L') {
  CParamSettings set = Defaults();
  CParamTable table = set.GetParamTable();
  CParamEntry entry;
  table.Lookup(kParamLaneIds, &entry);
  // The default text is 48 characters with a one-character LANE IDS, so everything else takes 47.
  // A length of 501 therefore needs 454 characters here, more than the 300 that FullSet uses as
  // the longest valid value, which is why the table is edited directly. `length` must be at least
  // 47, or the unsigned subtraction wraps.
  table.SetEntry(kParamLaneIds,
                 CParamEntry(entry.GetType(), entry.GetName(), std::string(length - 47, fill)));
  set.SetParamTable(table);
  return set;
}

// Every parameter at its longest valid value: 436 characters of storage text.
CParamSettings FullSet(char c) {
  CParamSettings set = Defaults();
  // The ten lengths add up to 410. The seven parameters not listed keep one character each, 17
  // separators follow the values, and "2;" comes first: 410 + 7 + 17 + 2 = 436.
  const struct {
    uint32_t number;
    size_t length;
  } longest[] = {{kParamNumParms, 2},         {kParamMerchantId, 12},
                 {kParamSecretKey, 32},       {kParamClientServerPassword, 12},
                 {kParamMerchantCategory, 2}, {kParamIpConnectTimeout, 2},
                 {kParamNumberOfLanes, 2},    {kParamPartnerName, 40},
                 {kParamLaneSpecial, 6},      {kParamLaneIds, 300}};
  for (const auto& l : longest) {
    // These four parameters are filled with nines instead of `c`.
    const bool digits = l.number == kParamNumParms || l.number == kParamMerchantCategory ||
                        l.number == kParamIpConnectTimeout || l.number == kParamNumberOfLanes;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(set.SetParamValue(l.number, std::string(l.length, digits ? '9' : c)));
  }
  return set;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() : storage_(std::make_shared<CMemorySlotMedium::Storage>()) {
    // A plain SetMedium without a load: each test decides when, and with what in the slots, the
    // first read happens.
    store_.SetMedium(std::make_unique<FaultyMedium>(storage_, &faults_));
  }

  std::string Slot(int slot) const { return storage_->slots[static_cast<size_t>(slot - 10)]; }
  std::string Joined() const {
    std::string all;
    for (const std::string& s : storage_->slots) all += s;
    return all;
  }
  // Fills the slots behind the store's back, cut the same way the store cuts them. Anything past
  // 500 characters is dropped.
  void PutText(const std::string& text) {
    for (size_t k = 0; k < 10; ++k) {
      storage_->slots[k] = k * 50 < text.size() ? text.substr(k * 50, 50) : "";
    }
  }
  // What a freshly started store reads from the same medium.
  CParamSettings Reloaded() {
    CSettingsStore fresh;
    // A plain memory medium, so faults set for store_ do not reach this store. If the slots hold a
    // text that does not parse, this load writes the defaults into the shared storage, so check
    // the raw slots before calling it.
    fresh.SetMedium(std::make_unique<CMemorySlotMedium>(storage_));
    EXPECT_TRUE(fresh.LoadParams());
    return fresh.GetParams();
  }

  // Declaration order matters: store_ comes last and is destroyed first, while the faults_ its
  // medium points to still exist.
  std::shared_ptr<CMemorySlotMedium::Storage> storage_;
  FaultyMedium::Faults faults_;
  CSettingsStore store_;
};

TEST_F(SettingsStoreTest, BeforeLoadTheSetIsEmpty) {
  CParamSettings set = store_.GetParams();
  EXPECT_EQ(set.GetVersion(), "2");
  EXPECT_TRUE(set.GetParamTable().empty());
  EXPECT_EQ(store_.GetParamValue(kParamMerchantId), "");
  EXPECT_EQ(store_.GetLastStoreError().GetCode(), 0);
  EXPECT_EQ(store_.GetLastStoreError().GetErrorText(), "");
}

TEST_F(SettingsStoreTest, FirstStartWritesTheDefaults) {
  // The empty slots join to an empty text, which does not parse, so the load takes the path that
  // writes the defaults.
  ASSERT_TRUE(store_.LoadParams());
  EXPECT_EQ(store_.GetParams().ToStorageText(), kDefaultStorageText);
  EXPECT_EQ(Slot(10), kDefaultStorageText);
  for (int slot = 11; slot <= 19; ++slot) EXPECT_EQ(Slot(slot), "") << slot;
  EXPECT_EQ(store_.GetParamValue(kParamVerifySslCertificate), "Y");
  // The default partner name is one space, which must stay distinct from the empty text given for
  // an unknown number.
  EXPECT_EQ(store_.GetParamValue(kParamPartnerName), " ");
  EXPECT_EQ(store_.GetParamValue(-1), "");
  EXPECT_EQ(store_.GetParamValue(17), "");
  // Unknown numbers keep their place in the result, so a caller can match values to numbers by
  // position.
  EXPECT_EQ(store_.GetParamValues({kParamPartnerName, -1, kParamVerifySslCertificate, 17}),
            (std::vector<std::string>{" ", "", "Y", ""}));
}

TEST_F(SettingsStoreTest, AnotherVersionIsOverwrittenByTheDefaults) {
  // It has 17 values just like the default text; the leading 3 is what marks it as another
  // version.
  PutText("3;16;ABCDEFABCDEF;key;Y;Y;pw;1;Y;N;Y;9;1;1;P;2;01;1;");
  ASSERT_TRUE(store_.LoadParams());
  EXPECT_EQ(store_.GetParams().ToStorageText(), kDefaultStorageText);
  EXPECT_EQ(Joined(), kDefaultStorageText);
}

TEST_F(SettingsStoreTest, LoadJoinsTheChunks) {
  const std::string lanes = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24";
  // The text has 136 characters and fills slots of 50, 50 and 36. The lane list begins at offset
  // 73 and runs across the cut at 100, so it comes back whole only if the chunks are joined in
  // order with nothing between them. The spaces around the partner name must survive too.
  const std::string text =
      "2;16;AB12CD34EF56;gw key;Y;Y;lanepw;1;N;N;Y;15;1;1;  Shop #1 = ok ;24;"
      "01;" +
      lanes + ";";
  ASSERT_GT(text.size(), 100u);
  PutText(text);
  ASSERT_TRUE(store_.LoadParams());
  EXPECT_EQ(store_.GetParamValue(kParamMerchantId), "AB12CD34EF56");
  EXPECT_EQ(store_.GetParamValue(kParamSecretKey), "gw key");
  EXPECT_EQ(store_.GetParamValue(kParamPartnerName), "  Shop #1 = ok ");
  EXPECT_EQ(store_.GetParamValue(kParamLaneIds), lanes);
  EXPECT_EQ(Joined(), text) << "a text that parses is not rewritten";
}

TEST_F(SettingsStoreTest, StoreCutsTheTextIntoChunks) {
  struct Case {
    size_t length;
    int full_slots;
  };
  // The lengths sit on and around the cuts: 51 leaves one character in the second slot, while 100
  // leaves the third empty. Starting with 500 fills all the slots, so the shorter texts after it
  // also show that old chunks are cleared.
  for (const Case& c : {Case{500, 10}, Case{50, 1}, Case{51, 1}, Case{100, 2}, Case{48, 0}}) {
    SCOPED_TRACE(c.length);
    const CParamSettings set = SetOfLength(c.length);
    // Guards the helper's arithmetic, on which the expected slot sizes rest.
    ASSERT_EQ(set.ToStorageText().size(), c.length);
    ASSERT_TRUE(store_.StoreParams(set));
    EXPECT_EQ(Joined(), set.ToStorageText());
    for (int k = 0; k < 10; ++k) {
      // For 51, slot 10 holds 50, slot 11 holds 51 % 50 = 1 and the others 0. For 500, k never
      // reaches 10, so the remainder is not used.
      const size_t expected = k < c.full_slots ? 50 : (k == c.full_slots ? c.length % 50 : 0);
      EXPECT_EQ(Slot(10 + k).size(), expected) << "slot " << 10 + k;
    }
    EXPECT_EQ(store_.GetParams().ToStorageText(), set.ToStorageText());
  }
}

TEST_F(SettingsStoreTest, OverflowWritesNothing) {
  ASSERT_TRUE(store_.LoadParams());
  const std::string before = Joined();
  // One character over the limit, the smallest text that must be refused.
  EXPECT_FALSE(store_.StoreParams(SetOfLength(501)));
  EXPECT_EQ(store_.GetLastStoreError().GetCode(), 10002);
  EXPECT_EQ(store_.GetLastStoreError().GetErrorText(), "Param Settings would overflow");
  EXPECT_EQ(Joined(), before);
  EXPECT_EQ(store_.GetParams().ToStorageText(), kDefaultStorageText);
}

TEST_F(SettingsStoreTest, ValuesThatWouldNotReadBackAreRefused) {
  struct Case {
    uint32_t number;
    std::string value;
  };
  const Case cases[] = {{kParamSecretKey, "ab;cd"},  // passes validation, would shift the tokens
                        {kParamPartnerName, ";"},
                        {kParamLaneIds, "1\n2"},
                        {kParamClientServerPassword, "\x01"},
                        {kParamSecretKey, "k\x80"},
                        {kParamPartnerName, std::string("a\0b", 3)}};
  ASSERT_TRUE(store_.LoadParams());
  const std::string before = Joined();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CParamSettings set = Defaults();
    CParamTable table = set.GetParamTable();
    CParamEntry entry;
    table.Lookup(c.number, &entry);
    // Puts the value in without validation, so that the refusal comes from the store's own check.
    table.SetEntry(c.number, CParamEntry(entry.GetType(), entry.GetName(), c.value));
    set.SetParamTable(table);
    EXPECT_FALSE(store_.StoreParams(set));
    const CStoreError error = store_.GetLastStoreError();
    EXPECT_EQ(error.GetCode(), kStoreErrorUnstorableValue);
    EXPECT_NE(error.GetErrorText().find("No." + std::to_string(c.number)), std::string::npos);
    // One-character values are skipped because the message itself contains ';' and would match
    // that case.
    if (c.value.size() > 1) {
      EXPECT_EQ(error.GetErrorText().find(c.value), std::string::npos) << "no value in the text";
    }
    EXPECT_EQ(Joined(), before);
    EXPECT_EQ(store_.GetParams().ToStorageText(), kDefaultStorageText);
  }
}

TEST_F(SettingsStoreTest, AShorterTextReplacesALongerOne) {
  // 436 characters reach into the ninth slot, while the set stored next needs only the first.
  // Chunks left behind would be joined to the shorter text on reload.
  ASSERT_TRUE(store_.StoreParams(FullSet('Z')));
  CParamSettings shorter = Defaults();
  ASSERT_TRUE(shorter.SetParamValue(kParamMerchantId, "SHORTSHORT12"));
  ASSERT_TRUE(store_.StoreParams(shorter));
  EXPECT_EQ(Reloaded().ToStorageText(), shorter.ToStorageText());

  // A set missing some numbers must not pick up chunks of the older text.
  ASSERT_TRUE(store_.StoreParams(FullSet('Z')));
  CParamTable partial;
  CParamEntry entry;
  Defaults().GetParamTable().Lookup(kParamNumParms, &entry);
  partial.SetEntry(kParamNumParms, entry);
  CParamSettings few;
  few.SetParamTable(partial);
  ASSERT_TRUE(store_.StoreParams(few));
  // Only the version and the one value present are written. The check comes before Reloaded, which
  // finds this text unparsable and replaces it with the defaults.
  EXPECT_EQ(Joined(), "2;16;");
  EXPECT_EQ(Reloaded().ToStorageText(), kDefaultStorageText);
}

TEST_F(SettingsStoreTest, StoreTakesTheGivenSetWhole) {
  ASSERT_TRUE(store_.LoadParams());
  CParamSettings set = Defaults();
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "k"));
  CParamTable table = set.GetParamTable();
  // A number above the last one that is written. The current set then has 17 + 1 entries, and a
  // reload from the slots gives 17.
  table.SetEntry(30, CParamEntry(CParamType("NS1", 1, 1), "EXTRA", "7"));
  set.SetParamTable(table);
  ASSERT_TRUE(store_.StoreParams(set));
  EXPECT_EQ(store_.GetParamValue(30), "7") << "kept in the current set, never stored";
  EXPECT_EQ(store_.GetParams().GetParamTable().size(), 18u);
  EXPECT_EQ(Reloaded().GetParamTable().size(), 17u);
  EXPECT_EQ(Reloaded().GetParamValue(kParamSecretKey), "k");
}

TEST_F(SettingsStoreTest, AWriteInterruptedAnywhereLeavesThePreviousSet) {
  const CParamSettings previous = FullSet('P');
  ASSERT_EQ(previous.ToStorageText().size(), 436u);
  ASSERT_TRUE(store_.StoreParams(previous));
  CParamSettings next = Defaults();
  ASSERT_TRUE(next.SetParamValue(kParamMerchantId, "NEXTNEXTNEXT"));
  // An update makes ten slot writes even for a 48-character text, because the slots past its end
  // are written as empty. So each position 0..9 is really reached, and 10 stands for the commit.
  for (int at = 0; at <= 10; ++at) {
    SCOPED_TRACE(at == 10 ? std::string("at the commit") : "at chunk " + std::to_string(at));
    // Clears the fault of the previous round and puts write_at back to -1, so that one fault at a
    // time is active.
    faults_ = {};
    if (at == 10) {
      faults_.commit = true;
    } else {
      faults_.write_at = at;
    }
    EXPECT_FALSE(store_.StoreParams(next));
    EXPECT_EQ(store_.GetLastStoreError().GetCode(), 5);
    EXPECT_EQ(store_.GetLastStoreError().GetErrorText(), "injected medium fault");
    EXPECT_EQ(store_.GetParams().ToStorageText(), previous.ToStorageText());
    EXPECT_EQ(Joined(), previous.ToStorageText());
    // The slots and a second store are both checked, so the old set must survive in the medium and
    // not just in this store's memory.
    EXPECT_EQ(Reloaded().ToStorageText(), previous.ToStorageText());
  }
  faults_ = {};
  ASSERT_TRUE(store_.StoreParams(next));
  EXPECT_EQ(Reloaded().ToStorageText(), next.ToStorageText());
  EXPECT_EQ(store_.GetLastStoreError().GetCode(), 5) << "a success keeps the last error";
}

TEST_F(SettingsStoreTest, AMediumThatCannotBeOpened) {
  ASSERT_TRUE(store_.StoreParams(SetOfLength(60)));
  faults_.open = true;
  // The open fails before any slot is read or parsed, so the current set is left alone. Parsing an
  // empty text instead would have replaced it with the defaults.
  EXPECT_FALSE(store_.LoadParams());
  EXPECT_EQ(store_.GetLastStoreError().GetErrorText(), "injected medium fault");
  EXPECT_FALSE(store_.StoreParams(Defaults()));
  EXPECT_EQ(store_.GetParams().ToStorageText(), SetOfLength(60).ToStorageText());
}

TEST_F(SettingsStoreTest, DefaultsThatCannotBeWrittenAreStillLoaded) {
  // Nothing is stored, so the load falls back to the defaults, and then their commit is refused.
  // The load still succeeds, the defaults are in use, the slots stay empty and only the last error
  // tells of the failure.
  faults_.commit = true;
  EXPECT_TRUE(store_.LoadParams());
  EXPECT_EQ(store_.GetParams().ToStorageText(), kDefaultStorageText);
  EXPECT_EQ(store_.GetLastStoreError().GetCode(), 5);
  EXPECT_EQ(Joined(), "");
}

TEST(SettingsStoreNoMediumTest, EveryOperationFails) {
  CSettingsStore store;
  EXPECT_FALSE(store.LoadParams());
  EXPECT_EQ(store.GetLastStoreError().GetCode(), kStoreErrorNoMedium);
  // The set itself passes the length and value checks; it fails at OpenMedium, before the null
  // medium is used.
  EXPECT_FALSE(store.StoreParams(Defaults()));
  EXPECT_TRUE(store.GetParams().GetParamTable().empty());
}

// How other units' tests give the process-wide store their parameters.
TEST(GlobalSettingsStoreTest, InMemoryMediumForTests) {
  // The store outlives this test, so the test first replaces whatever medium it had, and at the
  // end leaves it with an empty set.
  g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
  ASSERT_TRUE(g_SettingsStore.LoadParams());
  CParamSettings set = g_SettingsStore.GetParams();
  ASSERT_TRUE(set.SetParamValue(kParamMerchantId, "100200300400"));
  ASSERT_TRUE(set.SetParamValue(kParamSecretKey, "SECRETSECRET"));
  ASSERT_TRUE(g_SettingsStore.StoreParams(set));
  EXPECT_EQ(g_SettingsStore.GetParamValue(kParamMerchantId), "100200300400");
  EXPECT_EQ(g_SettingsStore.GetParams().GetParamTable().GetParamValue(kParamSecretKey),
            "SECRETSECRET");
  // A new medium starts over.
  g_SettingsStore.SetMedium(std::make_unique<CMemorySlotMedium>());
  EXPECT_EQ(g_SettingsStore.GetParamValue(kParamMerchantId), "");
}

}  // namespace
}  // namespace kvt
