/*
 * Tests CJsonHandle, a handle over a cJSON tree that finds members by name without regard to case,
 * reads values through typed getters with defaults, and adds, replaces and appends through calls
 * that return the handle so they chain. Binary data is stored as a string of "{BINARY}" followed
 * by base64. A handle either owns its node or borrows one from another tree through the Reference
 * calls. A handle with no node ignores every edit and returns itself. The static counters
 * ObjectCount and ObjectAllocated, along with the limits on file loading, are checked at the end.
 */
#include "foundation/jsonhandle.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// TRUE gives the unformatted one-line text used for exact comparisons; FALSE gives formatted
// output with newlines.
std::string Compact(const CJsonHandle& h) { return h.ToStdString(TRUE); }

// The allocating form of GetBinary, freeing what it hands out.
int GetBinaryAllocated(const CJsonHandle& h, const char* name, std::string* bytes = nullptr) {
    // The allocating form requires out to come in null; a non-null out makes it return -1 without
    // writing.
    char* out = nullptr;
    int n = h.GetBinary(name, &out);
    if (out) {
        // A result of zero or less leaves bytes empty, even when out was set.
        if (bytes) bytes->assign(out, n > 0 ? static_cast<size_t>(n) : 0);
        std::free(out);
    }
    return n;
}

}  // namespace

TEST(JsonHandle, BinaryMembersRoundTrip) {
    // FALSE starts an empty object; TRUE starts an array.
    CJsonHandle h(FALSE);
    const unsigned char abc[] = {1, 2, 3};
    h.AddBinary("Data", abc, 3);
    // Stored as "Data" and found as "data", because names match without regard to case.
    EXPECT_STREQ(h.GetString("data"), "{BINARY}AQID");

    unsigned char buffer[3] = {0, 0, 0};
    // The buffer must hold the whole decoded size; 3 bytes fit exactly.
    EXPECT_EQ(h.GetBinary("data", buffer, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), std::string("\x01\x02\x03", 3));
    unsigned char small[2] = {0xEE, 0xEE};
    // A buffer too small gets 0 and is left untouched.
    EXPECT_EQ(h.GetBinary("data", small, 2), 0);
    EXPECT_EQ(small[0], 0xEE);  // untouched

    // Every padding shape, and all byte values.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Sizes 0 to 5 cover each remainder modulo 3, so each padding form is decoded, and 256 covers
    // every byte value.
    for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 256u}) {
        CJsonHandle doc(FALSE);
        doc.AddBinary("b", all.data(), static_cast<unsigned>(size));
        // Reparsing the compact text makes the decode read from a parsed string rather than the
        // node that was built.
        CJsonHandle reread(Compact(doc).c_str());
        std::string bytes(300, '\0');
        EXPECT_EQ(reread.GetBinary("b", bytes.data(), 300), static_cast<int>(size)) << size;
        EXPECT_EQ(bytes.substr(0, size), all.substr(0, size)) << size;
        std::string allocated;
        EXPECT_EQ(GetBinaryAllocated(reread, "b", &allocated), static_cast<int>(size)) << size;
        EXPECT_EQ(allocated, all.substr(0, size)) << size;
    }
    // AddBinary returns the handle, so the temporary can be read at once. Two bytes end the text
    // with a single '='.
    EXPECT_STREQ(CJsonHandle(FALSE).AddBinary("b", "ab", 2).GetString("b"), "{BINARY}YWI=");

    // SetBinary replaces the member found without regard to case instead of adding one, so the
    // count stays 1.
    h.SetBinary("DATA", "hello", 5);
    EXPECT_STREQ(h.GetString("data"), "{BINARY}aGVsbG8=");
    EXPECT_EQ(h.GetCount(), 1);
}

TEST(JsonHandle, MalformedBinaryMembersFail) {
    struct {
        const char* text;
        int intoBuffer;
        int allocated;
    } cases[] = {
        {"{BINARY}AQI", 0, -1},      // an incomplete group is left over
        {"abc", 0, 0},               // too short to be anything
        {"notbinary!", 0, -1},       // no prefix
        {"{BINARY}A*ID", 0, -1},     // a character outside the alphabet
        {"{BINARY}=QID", 0, -1},     // padding in the first place
        {"{BINARY}AQ=D", 0, -1},     // padding followed by data
        {"{BINARY}AQ==AQID", 0, -1}, // padding before the last group
        {"{BINARY}AQID AQID", 0, -1},
        {"{BINARY}AQIDAQ==", 4, 4},
    };
    // Decoding into a buffer reports every failure as 0. The allocating form reports bad base64 as
    // -1, but text too short to hold the prefix as 0. The last case is valid and gives 4 bytes
    // either way.
    for (auto& c : cases) {
        CJsonHandle h(FALSE);
        h.AddMember("m", c.text);
        char buffer[16];
        EXPECT_EQ(h.GetBinary("m", buffer, sizeof buffer), c.intoBuffer) << c.text;
        EXPECT_EQ(GetBinaryAllocated(h, "m"), c.allocated) << c.text;
    }
    CJsonHandle h("{\"n\":12,\"s\":\"{BINARY}AQID\"}");
    char buffer[4];
    // A member that is not a string gives 0 in both forms, and so does a missing member.
    EXPECT_EQ(h.GetBinary("n", buffer, 4), 0);  // not a string
    EXPECT_EQ(GetBinaryAllocated(h, "n"), 0);
    EXPECT_EQ(GetBinaryAllocated(h, "missing"), 0);
    char* busy = buffer;
    // The out pointer came in non-null, so the call returns -1 and leaves it as it was.
    EXPECT_EQ(h.GetBinary("s", &busy), -1);  // the out pointer must come in null
    EXPECT_EQ(busy, buffer);
    EXPECT_EQ(h.GetBinary("s", nullptr, 0), 0);

    std::string text = "AQIDBA";
    std::string out;
    size_t leftover = 0;
    // Full groups decode and are removed from the front of text; the incomplete tail stays in text
    // with its length in leftover. Here "AQID" gives 3 bytes and "BA" remains.
    EXPECT_TRUE(CJsonHandle::Base64Decode(text, out, &leftover));
    EXPECT_EQ(out, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(leftover, 2u);
    EXPECT_EQ(text, "BA");
}

TEST(JsonHandle, MembersAreFoundWithoutRegardToCase) {
    CJsonHandle h("{\"Count\": 42, \"Ratio\": 2.5, \"Name\": \"scan\", \"On\": true, \"Off\": false, \"Nil\": null}");
    EXPECT_EQ(h.GetInt("count"), 42);
    EXPECT_DOUBLE_EQ(h.GetDouble("RATIO"), 2.5);
    // GetInt on 2.5 truncates the value to 2.
    EXPECT_EQ(h.GetInt("ratio"), 2);
    EXPECT_STREQ(h.GetString("name"), "scan");
    // A non-string member gives nullptr, while a missing one gives "", so callers must handle
    // both.
    EXPECT_EQ(h.GetString("count"), nullptr);  // not a string
    EXPECT_STREQ(h.GetString("missing"), "");
    EXPECT_EQ(h.GetInt("missing"), 0);
    EXPECT_TRUE(h.GetBool("on"));
    EXPECT_FALSE(h.GetBool("off"));
    // GetBool is TRUE only for a true value; a number reads as FALSE.
    EXPECT_FALSE(h.GetBool("count"));
    EXPECT_TRUE(h.IsTrue("ON"));
    EXPECT_TRUE(h.IsFalse("off"));
    EXPECT_TRUE(h.IsNull("nil"));
    EXPECT_FALSE(h.IsNull("missing"));
    EXPECT_TRUE(h.IsBool("on"));
    EXPECT_TRUE(h.IsNumber("count"));
    EXPECT_TRUE(h.IsString("name"));
    EXPECT_EQ(h.GetType("name"), CJsonHandle::JSON_STRING);
    EXPECT_STREQ(h.GetTypeName("nil"), "JSonNull");
    // A missing member reports the same type name as a null one.
    EXPECT_STREQ(h.GetTypeName("missing"), "JSonNull");
    EXPECT_EQ(h.GetCount(), 6);
    EXPECT_TRUE(h.IsObject());

    // Parsed array elements have no name: a null name finds the first of them.
    CJsonHandle list("[5, \"x\", [1], {}]");
    // The cast picks the name overload. A null name matches the first element because parsed
    // elements carry no name.
    EXPECT_EQ(list.GetInt(static_cast<const char*>(nullptr)), 5);
    EXPECT_EQ(list.GetInt(0), 5);
    EXPECT_STREQ(list.GetString(1), "x");
    // Element 0 is a number, so GetString gives nullptr.
    EXPECT_EQ(list.GetString(0), nullptr);
    EXPECT_STREQ(list.GetTypeName(2), "JSonArray");
    EXPECT_EQ(list.GetType(3), CJsonHandle::JSON_OBJECT);
    // Indexes past the end or below zero give "", 0 and "".
    EXPECT_STREQ(list.GetString(9), "");
    EXPECT_EQ(list.GetInt(-1), 0);
    EXPECT_STREQ(list.GetTypeName(9), "");
}

TEST(JsonHandle, AddingAndReplacing) {
    CJsonHandle h(FALSE);
    // Each Add returns the handle, and members appear in the output in the order added.
    h.AddMember("b", true).AddMember("i", 7).AddMember("d", 1.5).AddMember("s", "text").AddMember("str", std::string("x"));
    h.AddFalse("f").AddTrue("t").AddNull("n").AddArray("a");
    h.AddMember("list", std::vector<std::string>{"one", "two"});
    CStringArray strings;
    strings.Add("c1");
    h.AddMember("carray", strings);
    CJsonHandle inner("{\"k\":1}");
    h.AddMember("obj", inner);
    // The tree is copied as it stands before insertion, so "self" does not contain itself.
    h.AddMember("self", h);  // a copy of the tree as it was
    EXPECT_EQ(Compact(h),
              "{\"b\":true,\"i\":7,\"d\":1.5,\"s\":\"text\",\"str\":\"x\",\"f\":false,\"t\":true,\"n\":null,\"a\":[],"
              "\"list\":[\"one\",\"two\"],\"carray\":[\"c1\"],\"obj\":{\"k\":1},\"self\":{\"b\":true,\"i\":7,\"d\":1.5,"
              "\"s\":\"text\",\"str\":\"x\",\"f\":false,\"t\":true,\"n\":null,\"a\":[],\"list\":[\"one\",\"two\"],"
              "\"carray\":[\"c1\"],\"obj\":{\"k\":1}}}");

    std::string before = Compact(h);
    // SetMember changes only an existing member; a missing name adds nothing.
    h.SetMember("nothere", 5);
    EXPECT_EQ(Compact(h), before);

    CJsonHandle r("{\"Count\":1,\"Name\":\"a\",\"x\":1,\"y\":2,\"z\":3}");
    r.SetMember("count", 2).SetMember("NAME", "b").SetTrue("x").SetNull("y").SetMember("z", inner);
    // Each replaced member takes its name as spelled in the call, so "Count" becomes "count".
    EXPECT_EQ(Compact(r), "{\"count\":2,\"NAME\":\"b\",\"x\":true,\"y\":null,\"z\":{\"k\":1}}");

    CJsonHandle a(TRUE);
    a.Append(1).Append(2.5).Append("s").Append(std::string("t")).Append(true).AppendFalse().AppendTrue().Append(inner);
    EXPECT_EQ(Compact(a), "[1,2.5,\"s\",\"t\",true,false,true,{\"k\":1}]");
    // Builds a handle for element 2 of a.
    CJsonHandle element(a, 2, FALSE);
    EXPECT_STREQ(element.GetName(), "");  // elements made here carry the empty name
    // Only the 8 elements present at the start are appended, giving 16.
    a.AppendAll(a);  // doubles itself once, never endlessly
    EXPECT_EQ(a.GetCount(), 16);

    // A scalar takes neither members nor elements.
    CJsonHandle scalar("12");
    scalar.AddMember("x", 1).Append(2);
    EXPECT_EQ(Compact(scalar), "12");
}

TEST(JsonHandle, HandleWithoutNodeReturnsItselfAndDoesNothing) {
    CJsonHandle none;
    ASSERT_TRUE(none.IsEmpty());
    // EmptyHandle is shared, and this snapshot checks that no call below writes into it.
    const std::string sharedBefore = Compact(CJsonHandle::EmptyHandle);
    CJsonHandle source(FALSE);
    source.AddMember("a", 1);
    CJsonHandle emptySource;
    std::vector<CJsonHandle*> results = {
        &none.AddMember("x", 1),     &none.AddTrue("t"),        &none.Append(3),
        &none.SetMember("x", 2),     &none.SetNull("x"),         &none.Merge(source),
        &none.AppendAll(source),     &none.AddBinary("b", "a", 1), &none.SetBinary("b", "a", 1),
        &none.AssignElement(emptySource, 0), &none.AssignMember(emptySource, "a"), &none.Reference(emptySource),
        &none.ReferenceMember(emptySource, "a"), &none.ReferenceNode(nullptr),
    };
    // Every call returns the handle itself, never the shared empty handle.
    for (CJsonHandle* result : results) {
        EXPECT_EQ(result, &none);
        EXPECT_FALSE(CJsonHandle::IsSharedEmpty(result));
    }
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(Compact(CJsonHandle::EmptyHandle), sharedBefore);
    EXPECT_EQ(Compact(CJsonHandle::EmptyHandle), "{}");
    EXPECT_TRUE(CJsonHandle::IsSharedEmpty(&CJsonHandle::EmptyHandle));

    // A nodeless handle reads as null with no name, zero count and empty text.
    EXPECT_STREQ(none.GetTypeName(), "JSonNull");
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_EQ(none.GetName(), nullptr);
    EXPECT_STREQ(none.GetString(0), "");
    EXPECT_EQ(none.GetType(0), 0);
    EXPECT_STREQ(none.GetTypeName(0), "");
    EXPECT_EQ(none.ToStdString(FALSE), "");

    // A bound handle given a source without a node lets go of its own.
    CJsonHandle bound(FALSE);
    // Given a source with no node, a handle that had a node lets it go and becomes empty.
    EXPECT_EQ(&bound.AssignMember(emptySource, "a"), &bound);
    EXPECT_TRUE(bound.IsEmpty());
}

TEST(JsonHandle, AssigningFromItsOwnTreeKeepsTheTree) {
    const char* text = "{\"inner\":{\"k\":[1,2]},\"list\":[10,20]}";
    CJsonHandle h(text);
    // Self-assignment keeps the tree; it is not freed before being read.
    h = h;
    EXPECT_EQ(Compact(h), "{\"inner\":{\"k\":[1,2]},\"list\":[10,20]}");
    h.Reference(h);
    EXPECT_EQ(Compact(h), "{\"inner\":{\"k\":[1,2]},\"list\":[10,20]}");

    // Assigning a member of its own tree leaves the member intact as the handle's new content.
    h.AssignMember(h, "inner");
    EXPECT_EQ(Compact(h), "{\"k\":[1,2]}");
    // The temporary borrows "k", and element 1 of it is 2.
    h.AssignElement(CJsonHandle(h, "k", TRUE), 1);
    EXPECT_EQ(Compact(h), "2");

    CJsonHandle r(text);
    r.ReferenceMember(r, "list");
    EXPECT_EQ(Compact(r), "[10,20]");
    r.ReferenceElement(r, 0);
    EXPECT_EQ(Compact(r), "10");

    CJsonHandle owner(text);
    CJsonHandle borrower(owner, "inner", TRUE);
    owner = borrower;  // the borrowed node lives in owner's own tree
    EXPECT_EQ(Compact(owner), "{\"k\":[1,2]}");

    CJsonHandle n(text);
    // The node being assigned lies inside the handle's own tree.
    n.AssignNode(n.GetNode()->child);
    EXPECT_EQ(Compact(n), "{\"k\":[1,2]}");

    // Borrowing from another handle's tree stays a borrow.
    CJsonHandle tree(text);
    CJsonHandle view;
    view.ReferenceMember(tree, "list");
    tree.SetMember("list", 5);  // the borrowed node goes; the view must not be used after that
    // Release is the only call made on the view once its node is gone.
    view.Release();
    EXPECT_EQ(Compact(tree), "{\"inner\":{\"k\":[1,2]},\"list\":5}");
}

TEST(JsonHandle, MergeRules) {
    CJsonHandle target("{\"a\":\"mine\",\"b\":1}");
    CJsonHandle other("{\"A\":\"theirs\",\"b\":2,\"c\":[1]}");
    // Captures stdout to check that Merge prints nothing.
    testing::internal::CaptureStdout();
    target.Merge(other);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The string "A" is skipped because "a" exists, matched without case. The number "b" is added
    // a second time, and "c" is new.
    EXPECT_EQ(Compact(target), "{\"a\":\"mine\",\"b\":1,\"b\":2,\"c\":[1]}");

    CJsonHandle array("[\"x\"]");
    array.Merge(CJsonHandle("{\"x\":\"y\"}"));
    array.Merge(CJsonHandle("[3]"));
    // Merging into an array appends an object's values and another array's elements.
    EXPECT_EQ(Compact(array), "[\"x\",\"y\",3]");

    CJsonHandle self("{\"s\":\"t\",\"n\":1}");
    // Merging with itself follows the same rule: the string "s" is not repeated, and the number
    // "n" is.
    self.Merge(self);
    EXPECT_EQ(Compact(self), "{\"s\":\"t\",\"n\":1,\"n\":1}");
}

TEST(JsonHandle, ParsingMalformedInputFailsCleanly) {
    // Recorded so the end of the test can check that failed parses leave the handle count
    // unchanged.
    const int countBefore = CJsonHandle::ObjectCount;
    // 5000 nested arrays is deeper than cJSON accepts by default, so this input fails to parse.
    std::string deep(5000, '[');
    deep += std::string(5000, ']');
    for (const char* text : {"", "{", "[1,", "{\"a\":}", "not json", "\"unterminated", "{\"a\" 1}", "\x01\x02",
                             deep.c_str()}) {
        CJsonHandle h(FALSE);
        EXPECT_FALSE(h.Parse(text)) << text;
        EXPECT_TRUE(h.IsEmpty()) << text;
        // Assigning text parses it, and a failed parse leaves the handle empty.
        h = text;
        EXPECT_TRUE(h.IsEmpty()) << text;
    }
    EXPECT_FALSE(CJsonHandle(FALSE).Parse(nullptr));
    EXPECT_EQ(CJsonHandle::ObjectCount, countBefore);

    // The whitespace and the control byte before the object are skipped.
    CJsonHandle padded("\t\r\n  \x01 {\"a\":1}");
    EXPECT_EQ(padded.GetInt("a"), 1);
}

TEST(JsonHandle, FilesLoadAndSave) {
    TempDir dir;
    CJsonHandle h;
    std::string error;
    // LoadFromFile gives a message, while LoadFile only returns FALSE.
    EXPECT_FALSE(h.LoadFromFile((dir / "missing.json").c_str(), error));
    EXPECT_EQ(error, "Unable to load file '" + (dir / "missing.json") + "'");
    EXPECT_FALSE(h.LoadFile((dir / "missing.json").c_str()));

    dir.Write("empty.json", "");
    EXPECT_FALSE(h.LoadFromFile((dir / "empty.json").c_str(), error));
    // An empty file gets its own message, distinct from an unreadable one.
    EXPECT_EQ(error, "empty Json stream");

    dir.Write("bad.json", "not json");
    error.clear();
    // Gives h a node, so the check below shows that a failed load clears it.
    h.MakeObject();
    EXPECT_FALSE(h.LoadFromFile((dir / "bad.json").c_str(), error));
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(h.LoadFile((dir / "bad.json").c_str()));
    EXPECT_TRUE(h.IsEmpty());

    dir.Write("good.json", "{\"Device\":\"scanner\",\"Pages\":[1,2]}");
    EXPECT_TRUE(h.LoadFromFile((dir / "good.json").c_str(), error));
    EXPECT_STREQ(h.GetString("device"), "scanner");
    CJsonHandle again;
    EXPECT_TRUE(again.LoadFile((dir / "good.json").c_str()));
    EXPECT_EQ(again.GetCount(), 2);

    EXPECT_TRUE(h.SaveToFile((dir / "out.json").c_str(), error));
    EXPECT_EQ(dir.Read("out.json"), h.ToStdString(FALSE));
    // Saved files use the formatted form, which contains newlines.
    EXPECT_NE(dir.Read("out.json").find('\n'), std::string::npos);  // formatted
    EXPECT_TRUE(h.SaveFile((dir / "out2.json").c_str()));
    CJsonHandle reread;
    EXPECT_TRUE(reread.LoadFile((dir / "out2.json").c_str()));
    EXPECT_EQ(Compact(reread), Compact(h));

    EXPECT_FALSE(h.SaveToFile((dir / "no/such/dir.json").c_str(), error));
    EXPECT_EQ(error, "Unable to save file '" + (dir / "no/such/dir.json") + "'");
    EXPECT_FALSE(h.SaveFile((dir / "no/such/dir.json").c_str()));
    CJsonHandle none;
    // A nodeless handle fails SaveFile, yet SaveToFile succeeds and writes an empty file.
    EXPECT_FALSE(none.SaveFile((dir / "none.json").c_str()));
    EXPECT_TRUE(none.SaveToFile((dir / "none.json").c_str(), error));
    EXPECT_EQ(dir.Read("none.json"), "");
}

// A file past the bound is not read into memory, whatever it would parse to; a pipe in a file's
// place is refused without waiting on a writer that never comes.
TEST(JsonHandle, FilesPastTheirBoundOrNotRegularAreNotLoaded) {
    TempDir dir;
    // The 16 MiB bound: a file of exactly kBound loads, and one byte more is refused before
    // parsing.
    constexpr off_t kBound = 16 * 1024 * 1024;
    for (const off_t size : {kBound, kBound + 1}) {
        SCOPED_TRACE(size);
        dir.Write("large.json", "{\"a\":1}");
        // truncate extends the file with zeros and does not write them.
        ASSERT_EQ(truncate((dir / "large.json").c_str(), size), 0);  // sparse: zeros after the object
        CJsonHandle h;
        std::string error;
        EXPECT_EQ(h.LoadFromFile((dir / "large.json").c_str(), error), size == kBound);
        if (size > kBound) {
            EXPECT_EQ(error, "Unable to load file '" + (dir / "large.json") + "'");
        }
    }
    ASSERT_EQ(mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    CJsonHandle h;
    std::string error;
    // A pipe in the file's place is refused.
    EXPECT_FALSE(h.LoadFromFile((dir / "pipe.json").c_str(), error));
    // A directory is refused too.
    EXPECT_FALSE(h.LoadFile(dir.path().c_str()));
}

TEST(JsonHandle, StringListsAndMemberHandles) {
    CJsonHandle h;
    // A nodeless handle becomes an array of the strings.
    EXPECT_TRUE(h.SetStrings(std::vector<std::string>{"a", "b"}));
    std::vector<std::string> out{"stale"};
    // out is cleared first, so "stale" is gone.
    EXPECT_EQ(h.GetStrings(out), 2);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));

    CJsonHandle doc("{\"Files\":[\"x\",1,\"z\"],\"n\":1}");
    CStringArray files;
    EXPECT_EQ(doc.GetStrings("files", files), 3);
    // An element that is not a string comes out as "".
    EXPECT_EQ(std::string(files.GetAt(1)), "");
    EXPECT_EQ(std::string(files.GetAt(2)), "z");
    EXPECT_EQ(doc.GetStrings("missing", files), 0);
    // A missing member gives 0 and also clears the array.
    EXPECT_EQ(files.GetSize(), 0);

    CJsonHandle member = doc.GetMemberHandle("FILES");
    EXPECT_TRUE(member.IsArray());
    // The handle points at the member node inside doc's tree.
    EXPECT_EQ(member.GetNode(), doc.GetNode()->child);  // borrowed, not copied
    EXPECT_TRUE(doc.GetMemberHandle("missing").IsEmpty());

    CStringArray in;
    in.Add("p");
    EXPECT_TRUE(h.SetStrings(in));
    EXPECT_EQ(Compact(h), "[\"p\"]");
    EXPECT_NE(h.ToStdString(FALSE), "");
    // ToText(TRUE) gives the compact text as a char pointer.
    EXPECT_EQ(std::string(h.ToText(TRUE)), "[\"p\"]");
}

TEST(JsonHandle, TypeNamesAndCounters) {
    const char* names[] = {"JSonFalse", "JSonTrue", "JSonNull", "JSonNumber", "JSonString", "JSonArray", "JSonObject"};
    // Type codes 0 to 6 map to these names, and codes outside that range give an unknown name.
    for (int t = 0; t < 7; ++t) EXPECT_STREQ(CJsonHandle::TypeName(t), names[t]);
    EXPECT_STREQ(CJsonHandle::TypeName(7), "[JSonUnknown]");
    EXPECT_STREQ(CJsonHandle::TypeName(-1), "[JSonUnknown]");
    const char* docs[] = {"false", "true", "null", "1", "\"s\"", "[]", "{}"};
    // Parsing each document gives the type code at its own index.
    for (int t = 0; t < 7; ++t) EXPECT_EQ(CJsonHandle(docs[t]).GetType(), t) << docs[t];

    const unsigned allocated = CJsonHandle::ObjectAllocated;
    const int count = CJsonHandle::ObjectCount;
    {
        CJsonHandle h(FALSE);
        CJsonHandle view;
        view.Reference(h);
        // Both handles count while alive, including the one that only references.
        EXPECT_EQ(CJsonHandle::ObjectCount, count + 2);
    }
    // ObjectAllocated only grows; it rose by one because only h made a tree, while view borrowed
    // it.
    EXPECT_EQ(CJsonHandle::ObjectAllocated, allocated + 1);
    EXPECT_EQ(CJsonHandle::ObjectCount, count);
    testing::internal::CaptureStdout();
    CJsonHandle::DumpCounters("after");
    // DumpCounters prints a header with the tag, then both counters.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--after--\n  ObjectAllocated: " + std::to_string(allocated + 1) +
                  "\n  ObjectCount    : " + std::to_string(count) + "\n");
}
