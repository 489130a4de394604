/*
 * Checks the project's own containers and owning pointers, mostly where they differ from the
 * standard ones or where a slip would leave a dangling pointer. The map remembers its last cached
 * lookup, hit or miss, so inserting, erasing, copying and assigning all have to keep that memory
 * in step with the entries. The pointer tests follow ownership: a counter shows when a shared
 * object is destroyed, and a byte length decides how much a deep copy takes along.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/common/copy_ptr.h"
#include "varn/common/list.h"
#include "varn/common/map.h"
#include "varn/common/set.h"
#include "varn/common/shared_ptr.h"

namespace {

using TextMap = Common::map<std::string, std::string>;

std::vector<std::string> keys(const TextMap& m) {
    std::vector<std::string> out;
    for (const auto& entry : m) out.push_back(entry.first);
    return out;
}

TEST(Map, KeepsUnsignedByteOrderWhateverTheInsertionOrder) {
    const std::vector<std::vector<std::string>> orders = {
        {"ATTR_NAME_UNAVAILABLE_REASON_COMMENT", "ATTR_NAME_STATUS", "ATTR_NAME_UNAVAILABLE_REASON"},
        {"ATTR_NAME_UNAVAILABLE_REASON", "ATTR_NAME_UNAVAILABLE_REASON_COMMENT", "ATTR_NAME_STATUS"},
        {"ATTR_NAME_STATUS", "ATTR_NAME_UNAVAILABLE_REASON", "ATTR_NAME_UNAVAILABLE_REASON_COMMENT"},
    };
    for (const auto& order : orders) {
        TextMap m;
        for (const auto& k : order) EXPECT_TRUE(m.insert(Common::pair<std::string, std::string>(k, "v")).second);
        EXPECT_EQ(keys(m), (std::vector<std::string>{"ATTR_NAME_STATUS", "ATTR_NAME_UNAVAILABLE_REASON",
                                                     "ATTR_NAME_UNAVAILABLE_REASON_COMMENT"}));
    }
    // Case matters; upper case first; bytes above 7Fh after ASCII.
    TextMap m;
    // Bytes compare as unsigned. As a signed char, \xe9 would be negative and would sort before
    // "A". A text also sorts before a longer one that begins with it, as "a" before "ab".
    for (const char* k : {"b", "\xe9", "B", "a", "A", "ab", ""}) m[k] = k;
    EXPECT_EQ(keys(m), (std::vector<std::string>{"", "A", "B", "a", "ab", "b", "\xe9"}));
    EXPECT_EQ(m.size(), 7u);

    Common::less<std::string> less;
    EXPECT_TRUE(less("ab", std::string("ab\0", 3)));
    EXPECT_TRUE(less(std::string("ab\0", 3), "ab\x01"));
    EXPECT_FALSE(less("b", "ab"));
    EXPECT_TRUE(Common::less<int>()(-1, 2));
}

TEST(Map, InsertOfAPresentKeyReplacesInPlaceAndAnswersFalse) {
    TextMap m;
    m["a"] = "1";
    m["c"] = "3";
    auto first = m.insert(Common::pair<std::string, std::string>("b", "2"));
    EXPECT_TRUE(first.second);
    auto again = m.insert(Common::pair<std::string, std::string>("b", "22"));
    // The flag tells new from replaced, but the value is overwritten in both cases, unlike with
    // std::map::insert. The entry keeps its place, so the earlier iterator still leads to it.
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first, first.first);
    EXPECT_EQ(again.first->second, "22");
    EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Map, CachedFindRemembersMissesUntilTheKeyIsInserted) {
    TextMap m;
    m["x"] = "1";
    EXPECT_EQ(m.cachedFind("absent"), m.end());
    EXPECT_EQ(m.find("absent"), m.end());
    // The insert has to discard the remembered miss, or the next cached find would still answer
    // end().
    m.insert(Common::pair<std::string, std::string>("absent", "now"));
    auto found = m.cachedFind("absent");
    ASSERT_NE(found, m.end());
    EXPECT_EQ(found->second, "now");
    EXPECT_EQ(m.cachedFind("x")->second, "1");
}

TEST(Map, ErasingTheCachedEntryLeavesAMissNotADanglingEntry) {
    TextMap m;
    m["a"] = "1";
    m["b"] = "2";
    ASSERT_NE(m.cachedFind("a"), m.end());
    auto next = m.erase(m.find("a"));
    EXPECT_EQ(next->first, "b");
    // This key was cached before its entry was erased, so the erase must clear the cache too.
    EXPECT_EQ(m.cachedFind("a"), m.end());
    EXPECT_EQ(m.erase(std::string("a")), 0u);
    EXPECT_EQ(m.erase(std::string("b")), 1u);
    EXPECT_TRUE(m.empty());
}

TEST(Map, CopiesAreIndependentAndStartWithoutCache) {
    TextMap first;
    first["k"] = "v";
    ASSERT_NE(first.cachedFind("k"), first.end());
    TextMap copy(first);
    // The copy's cached find must answer its own entry, not the first map's.
    auto found = copy.cachedFind("k");
    ASSERT_NE(found, copy.end());
    found->second = "changed";
    copy["n"] = "new";
    EXPECT_EQ(first.cachedFind("k")->second, "v");
    EXPECT_EQ(first.size(), 1u);

    TextMap assigned;
    assigned["z"] = "z";
    // Leaves z cached. The assignment removes that entry, and the cache has to go with it.
    assigned.cachedFind("z");
    assigned = first;
    EXPECT_EQ(assigned.cachedFind("z"), assigned.end());
    TextMap& self = assigned;
    assigned = self;
    EXPECT_EQ(keys(assigned), (std::vector<std::string>{"k"}));

    TextMap moved(std::move(assigned));
    EXPECT_EQ(moved.cachedFind("k")->second, "v");
    EXPECT_EQ(moved.toString(), "");
}

TEST(Set, InsertTellsWhetherTheTextWasNew) {
    Common::set<std::string> s;
    EXPECT_TRUE(s.insert("b").second);
    EXPECT_TRUE(s.insert("a").second);
    auto again = s.insert("b");
    EXPECT_FALSE(again.second);
    EXPECT_EQ(*again.first, "b");
    EXPECT_EQ(std::vector<std::string>(s.begin(), s.end()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(s.contains("a"));
}

// Adds one to an outside counter when destroyed, so the counter must outlive the object. The
// virtual destructor allows a Derived to be deleted through a pointer to Counted.
struct Counted {
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    virtual ~Counted() { ++*destroyed_; }
    int* destroyed_;
};
struct Derived : Counted {
    using Counted::Counted;
};

TEST(SharedPtr, TheLastCopyDestroysOnceAndAssignmentReleasesTheOldFirst) {
    int destroyed = 0;
    int other = 0;  // outlives c, whose last object counts into it
    {
        Common::shared_ptr<Counted> a(new Derived(&destroyed));
        Common::shared_ptr<Counted> b(a);
        Common::shared_ptr<Counted> c;
        // Three owners now. The reset and the empty assignment leave c as the last one, so the
        // object lives until c takes another.
        c = b;
        a.reset();
        b = Common::shared_ptr<Counted>();
        EXPECT_EQ(destroyed, 0);
        c = Common::shared_ptr<Counted>(new Counted(&other));
        EXPECT_EQ(destroyed, 1);
    }
    // The end of the block destroys the second object, which counts into other; the first must not
    // be destroyed again.
    EXPECT_EQ(destroyed, 1);
    Common::shared_ptr<Counted> e1, e2;
    EXPECT_EQ(e1, nullptr);
    const Common::shared_ptr<Counted>& same = e1;  // assigned to itself
    e1 = same;
    EXPECT_EQ(e1, e2);
}

TEST(List, EraseAnswersTheNextPositionAndEmptyListsAreFree) {
    Common::list<int> never;
    EXPECT_EQ(never.size(), 0u);
    EXPECT_EQ(never.begin(), never.end());
    Common::list<int> one;
    one.push_back(5);
    EXPECT_EQ(one.erase(one.begin()), one.end());
    EXPECT_EQ(one.size(), 0u);
}

struct Block {
    unsigned char bytes[6];
    unsigned value;
};

TEST(CopyPtr, CopiesDeeplyInTheSameShape) {
    // A number in the constructor is a length in bytes and makes a raw array. Without it, one
    // element is made, whose value starts at 0.
    Common::copy_ptr<unsigned char> raw(10);
    EXPECT_TRUE(raw.isRawBytes());
    EXPECT_EQ(raw.byteLength(), 10u);
    for (int i = 0; i < 10; ++i) raw.get()[i] = static_cast<unsigned char>(i + 1);
    Common::copy_ptr<unsigned char> copy(raw);
    EXPECT_NE(copy.get(), raw.get());
    EXPECT_EQ(copy.byteLength(), 10u);
    EXPECT_TRUE(copy.isRawBytes());
    EXPECT_EQ(std::vector<unsigned char>(copy.get(), copy.get() + 10),
              std::vector<unsigned char>(raw.get(), raw.get() + 10));
    copy.get()[0] = 99;
    EXPECT_EQ(raw.get()[0], 1);

    Common::copy_ptr<Block> element;
    EXPECT_FALSE(element.isRawBytes());
    EXPECT_EQ(element.count(), 1u);
    EXPECT_EQ(element.byteLength(), sizeof(Block));
    EXPECT_EQ(element->value, 0u);
    element->value = 7;
    // Starts as a raw array of two bytes and takes over the shape of its source on assignment.
    Common::copy_ptr<Block> assigned(2);
    assigned = element;
    EXPECT_FALSE(assigned.isRawBytes());
    EXPECT_EQ(assigned->value, 7u);
    Common::copy_ptr<Block>& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned->value, 7u);

    // A raw array shorter than one element still holds a whole element.
    Common::copy_ptr<Block> shortRaw(2);
    shortRaw->bytes[0] = 1;
    // This write lies past the two counted bytes but inside the storage, which is large enough for
    // a whole Block. The copy takes bytes[0] and bytes[1] and leaves the 5 behind.
    shortRaw->value = 5;
    Common::copy_ptr<Block> shortCopy(shortRaw);
    EXPECT_EQ(shortCopy->bytes[0], 1);
    EXPECT_EQ(shortCopy->value, 0u);  // only the byte length travels
}

}  // namespace
