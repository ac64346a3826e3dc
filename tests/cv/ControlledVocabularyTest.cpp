/*
 * Checks that a ControlledVocabulary reads OBO files into terms that can be looked up by id, by
 * name and through their parents. Input comes from the test data directory, from the vocabularies
 * in share/CV, or from small texts that writeTemp puts into the build directory. The tests that
 * only query PSI-MS share the one const vocabulary from psiMs(), while tests that load more,
 * expect a failure or time the first use build their own. Several tests load twice into one
 * object, because terms, names and relations from different files have to work together.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/ControlledVocabulary.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Varnel;
using Term = ControlledVocabulary::CVTerm;

namespace
{
  const String kShared = VARNEL_TEST_DATA_DIR "/cv/";
  const String kOwn = VARNEL_SOURCE_DIR "/share/CV/";

  // The load runs on the first call, and later calls reuse the result, so the large file is not
  // parsed again for each test in the process. Callers get a const reference and so cannot load
  // more into it and disturb one another.
  const ControlledVocabulary& psiMs()
  {
    static const ControlledVocabulary cv = [] {
      ControlledVocabulary v;
      v.loadFromOBO("MS", kShared + "psi-ms.obo");
      return v;
    }();
    return cv;
  }

  // The unnamed ofstream is destroyed at the end of its statement, which flushes and closes the
  // file before the path is handed to a loader. A second call with the same name overwrites the
  // first file, so texts that must exist together need different names.
  String writeTemp(const std::string& name, const std::string& text)
  {
    String path = String(VARNEL_BINARY_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
}

TEST(ControlledVocabulary, LoadsThePublishedVocabularies)
{
  EXPECT_GT(psiMs().size(), 4000u);
  for (const char* file : {"unit.obo", "quality.obo", "brenda.obo", "goslim_goa.obo"})
  {
    // A fresh object per file makes size() count that file's terms alone; a shared one would let
    // an almost empty file pass on the terms of those before it.
    ControlledVocabulary cv;
    EXPECT_NO_THROW(cv.loadFromOBO("X", kShared + file)) << file;
    EXPECT_GT(cv.size(), 100u) << file;
  }
}

TEST(ControlledVocabulary, LoadsOurOwnSubsetsAndTheRuntimePsiMs)
{
  ControlledVocabulary cv;
  cv.loadFromOBO("MS", kOwn + "psi-ms.obo");
  cv.loadFromOBO("PATO", kOwn + "quality.obo");
  cv.loadFromOBO("UO", kOwn + "unit.obo");
  cv.loadFromOBO("BTO", kOwn + "brenda.obo");
  cv.loadFromOBO("GO", kOwn + "goslim_goa.obo");
  // The names come back in load order, not sorted. The extra parentheses keep the macro from
  // splitting the braced list at its commas.
  EXPECT_EQ(cv.getNames(), (std::vector<String>{"MS", "PATO", "UO", "BTO", "GO"}));
  EXPECT_TRUE(cv.exists("MS:1000514"));
  EXPECT_EQ(cv.getTerm("UO:0000010").name, "second");
  EXPECT_TRUE(cv.isChildOf("UO:0000010", "UO:0000000"));
  // The shipped release gives value types as has_value_type relations.
  EXPECT_EQ(cv.getTerm("MS:1000511").xref_type, Term::XSD_INTEGER);
  EXPECT_EQ(cv.getTerm("MS:1000016").xref_type, Term::XSD_DECIMAL);
  // Instruments newer than the 2020 releases are known by name (timsTOF runs name this one).
  EXPECT_EQ(cv.getTerm("MS:1003123").name, "Bruker Daltonics timsTOF series");
  EXPECT_TRUE(cv.isChildOf("MS:1003123", "MS:1000031"));
}

TEST(ControlledVocabulary, ValueTypesWrittenAsXrefs)
{
  // Older PSI-MS releases (and files derived from them) give value types as xrefs.
  const String path = writeTemp("xref_value_types.obo",
                                "format-version: 1.2\n\n[Term]\nid: MS:1000511\nname: ms level\n"
                                "xref: value-type:xsd\\:int \"The allowed value-type for this CV term.\"\n\n"
                                "[Term]\nid: MS:1000016\nname: scan start time\n"
                                "xref: value-type:xsd\\:float \"The allowed value-type for this CV term.\"\n");
  ControlledVocabulary cv;
  cv.loadFromOBO("MS", path);
  EXPECT_EQ(cv.getTerm("MS:1000511").xref_type, Term::XSD_INTEGER);
  EXPECT_EQ(cv.getTerm("MS:1000016").xref_type, Term::XSD_DECIMAL);
  // The file holds the colon escaped, as xsd\:float, and the value type comes out without the
  // backslash. The same term folds to XSD_DECIMAL in xref_type, so the exact type can be told only
  // here.
  EXPECT_EQ(cv.getTerm("MS:1000016").value_type, "xsd:float");
}

TEST(ControlledVocabulary, ValueTypesKeepTheVocabularysName)
{
  // The folded xref_type cannot tell xsd:float from xsd:decimal or xsd:dateTime from xsd:date;
  // value_type is what the vocabulary wrote.
  ControlledVocabulary cv;
  cv.loadFromOBO("MS", kOwn + "psi-ms.obo");
  const std::pair<const char*, const char*> rows[] = {
    {"MS:1000511", "xsd:int"},      {"MS:1000016", "xsd:float"},   {"MS:1000747", "xsd:dateTime"},
    {"MS:1000529", "xsd:string"},   {"MS:1003006", "xsd:float"},   {"MS:1000576", ""},
  };
  // The last row, a term without a value type, expects an empty string rather than the "none" that
  // getXRefTypeName gives for NONE.
  for (const auto& [id, type] : rows) EXPECT_EQ(cv.getTerm(id).value_type, type) << id;
}

TEST(ControlledVocabulary, TermPropertiesOfSampleTerms)
{
  struct Row
  {
    const char* id;
    const char* name;
    bool obsolete;
    Term::XRefType type;
  };
  const Row rows[] = {
    {"MS:1000017", "Scan Function", true, Term::NONE},
    {"MS:1000511", "ms level", false, Term::XSD_INTEGER},
    {"MS:1000016", "scan start time", false, Term::XSD_DECIMAL},
    {"MS:1000747", "completion time", false, Term::XSD_DATE},
    {"MS:1000529", "instrument serial number", false, Term::XSD_STRING},
    {"MS:1000576", "no compression", false, Term::NONE},
  };
  for (const Row& r : rows)
  {
    // getTerm throws for an unknown id, so a missing row ends the test here instead of comparing
    // against a blank term.
    const Term& t = psiMs().getTerm(r.id);
    EXPECT_EQ(t.id, r.id);
    EXPECT_EQ(t.name, r.name) << r.id;
    EXPECT_EQ(t.obsolete, r.obsolete) << r.id;
    EXPECT_EQ(t.xref_type, r.type) << r.id;
  }
  EXPECT_TRUE(psiMs().getTerm("MS:1000016").units.count("UO:0000010"));
  EXPECT_EQ(Term::getXRefTypeName(Term::XSD_DECIMAL), "xsd:decimal");
  EXPECT_EQ(Term::getXRefTypeName(Term::NONE), "none");
}

TEST(ControlledVocabulary, HierarchyIsTransitiveAndFollowsPartOf)
{
  const ControlledVocabulary& cv = psiMs();
  EXPECT_TRUE(cv.isChildOf("MS:1001742", "MS:1000031")); // an instrument model, two levels down
  EXPECT_TRUE(cv.isChildOf("MS:1000133", "MS:1000044"));  // direct parent
  EXPECT_FALSE(cv.isChildOf("MS:1000031", "MS:1001742")); // not upwards
  EXPECT_FALSE(cv.isChildOf("MS:1000031", "MS:1000031")); // not itself
  EXPECT_FALSE(cv.isChildOf("MS:9999999", "MS:1000031")); // unknown term
  EXPECT_FALSE(cv.isChildOf("MS:1000133", "MS:1000031"));

  std::set<String> children;
  cv.getAllChildTerms(children, "MS:1000031");
  EXPECT_TRUE(children.count("MS:1001742"));
  EXPECT_FALSE(children.count("MS:1000031"));
  // Cross-checks the two directions: what the downward walk collects must also be found by the
  // upward question. ASSERT stops at the first mismatch, so a broken hierarchy does not print
  // thousands of failures.
  for (const String& c : children)
  {
    ASSERT_TRUE(cv.isChildOf(c, "MS:1000031")) << c;
  }
  std::set<String> binary_types;
  cv.getAllChildTerms(binary_types, "MS:1000572");
  EXPECT_TRUE(binary_types.count("MS:1000574")); // zlib compression
  EXPECT_TRUE(binary_types.count("MS:1002312")); // numpress linear
}

TEST(ControlledVocabulary, LookupByNameAndUnknownTerms)
{
  const ControlledVocabulary& cv = psiMs();
  EXPECT_TRUE(cv.hasTermWithName("m/z array"));
  EXPECT_EQ(cv.getTermByName("m/z array").id, "MS:1000514");
  EXPECT_FALSE(cv.hasTermWithName("no such term name"));
  // The has and exists queries answer false for something unknown, whereas the getters throw
  // InvalidValue; callers that are unsure must ask first or use findTerm.
  EXPECT_THROW(cv.getTermByName("no such term name"), Exception::InvalidValue);
  EXPECT_FALSE(cv.exists("MS:9999998"));
  EXPECT_THROW(cv.getTerm("MS:9999998"), Exception::InvalidValue);
}

TEST(ControlledVocabulary, BrokenFilesRaiseNamingFileAndLine)
{
  // Each text breaks one rule: a term without an id, a line without a tag, a stanza header without
  // its closing bracket, and a second id in one term. In the first the file ends right after the
  // stanza, so the missing id must also be noticed at the end of input.
  const std::pair<const char*, const char*> cases[] = {
    {"no_id.obo", "format-version: 1.2\n\n[Term]\nname: lonely\n"},
    {"no_colon.obo", "[Term]\nid: X:1\nthis line has no tag\n"},
    {"bad_header.obo", "[Term\nid: X:1\n"},
    {"two_ids.obo", "[Term]\nid: X:1\nid: X:2\n"},
  };
  for (const auto& [name, text] : cases)
  {
    String path = writeTemp(name, text);
    ControlledVocabulary cv;
    try
    {
      cv.loadFromOBO("X", path);
      ADD_FAILURE() << name << " loaded";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.getMessage()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.getMessage()).find("line"), std::string::npos) << e.what();
    }
  }
  ControlledVocabulary cv;
  EXPECT_THROW(cv.loadFromOBO("X", "/nonexistent/file.obo"), Exception::FileNotFound);
}

TEST(ControlledVocabulary, ParentsLoadedLaterOrFromAnotherFileStillGiveChildren)
{
  ControlledVocabulary cv;
  // Both targets are still unknown when A:2 is read, so the loader must keep relations by id and
  // not demand that the parent exists.
  cv.loadFromOBO("A", writeTemp("child_first.obo", "[Term]\nid: A:2\nname: child\nis_a: A:1 ! parent\n"
                                                   "relationship: part_of B:1 ! elsewhere\n"));
  cv.loadFromOBO("B", writeTemp("parent_later.obo", "[Term]\nid: A:1\nname: parent\n\n[Term]\nid: B:1\nname: other\n"
                                                    "is_a: B:0\n\n[Typedef]\nid: part_of\nname: part_of\n"));
  EXPECT_TRUE(cv.isChildOf("A:2", "A:1"));
  // Two steps across two files: A:2 is part_of B:1, and B:1 is_a B:0. B:0 has no stanza of its
  // own, yet it still serves as an ancestor.
  EXPECT_TRUE(cv.isChildOf("A:2", "B:0"));
  std::set<String> below;
  cv.getAllChildTerms(below, "B:0");
  EXPECT_EQ(below, (std::set<String>{"A:2", "B:1"}));
  EXPECT_FALSE(cv.exists("part_of")); // typedefs are not terms
}

TEST(ControlledVocabulary, ATermLoadedAgainReplacesTheOneHandedOutBefore)
{
  ControlledVocabulary cv;
  cv.loadFromOBO("A", writeTemp("first.obo", "[Term]\nid: A:1\nname: old name\nis_a: A:0\n\n"
                                             "[Term]\nid: A:2\nname: old name\n"));
  // This reference is held across the next load on purpose: the checks below need the term to be
  // replaced in place, at the same address.
  const Term& before = cv.getTerm("A:1");
  // Both terms carry this name and the one read first wins. Once A:1 is renamed, the lookup must
  // fall through to A:2 instead of failing or still giving A:1.
  EXPECT_EQ(cv.getTermByName("old name").id, "A:1");
  cv.loadFromOBO("B", writeTemp("second.obo", "[Term]\nid: A:1\nname: new name\nis_obsolete: true\n"));
  EXPECT_EQ(&cv.getTerm("A:1"), &before);
  EXPECT_EQ(before.name, "new name");
  EXPECT_TRUE(before.obsolete);
  // The new stanza has no is_a line, so the term's own parents are empty, although the hierarchy
  // queried below still places A:1 under A:0.
  EXPECT_TRUE(before.parents.empty());
  EXPECT_EQ(cv.getTermByName("old name").id, "A:2");
  EXPECT_EQ(cv.getTermByName("new name").id, "A:1");
  EXPECT_EQ(cv.size(), 2u);
  EXPECT_EQ(cv.getTerms().size(), 2u);
  // Relations once read stay: the hierarchy is the union of what was loaded.
  std::set<String> below;
  cv.getAllChildTerms(below, "A:0");
  EXPECT_EQ(below, std::set<String>{"A:1"});
}

TEST(ControlledVocabulary, ABrokenFileAddsNoTerm)
{
  ControlledVocabulary cv;
  cv.loadFromOBO("A", writeTemp("good.obo", "[Term]\nid: A:1\nname: kept\n"));
  // B:1 is complete before the second stanza fails, so a loader that added terms as it went would
  // leave it behind. Neither the term, its name nor the vocabulary name B may remain.
  EXPECT_THROW(cv.loadFromOBO("B", writeTemp("half.obo", "[Term]\nid: B:1\nname: read\n\n[Term]\nname: no id\n")),
               Exception::ParseError);
  EXPECT_FALSE(cv.exists("B:1"));
  EXPECT_FALSE(cv.hasTermWithName("read"));
  EXPECT_EQ(cv.getNames(), std::vector<String>{"A"});
  EXPECT_EQ(cv.getTerm("A:1").name, "kept");
}

TEST(ControlledVocabulary, FirstUseFromSeveralThreadsGivesOneTerm)
{
  // Terms are made on first use; readers on several threads share one vocabulary.
  ControlledVocabulary cv;
  cv.loadFromOBO("MS", kShared + "psi-ms.obo");
  const char* ids[] = {"MS:1000511", "MS:1000016", "MS:1000514", "MS:1000515", "MS:1000521", "MS:1000523"};
  // All eight slots exist before a thread starts, so the references the threads hold stay valid,
  // and each thread appends to its own slot without a lock.
  std::vector<std::vector<const Term*>> seen(8);
  std::vector<std::thread> threads;
  for (auto& mine : seen)
    threads.emplace_back([&cv, &ids, &mine] {
      for (const char* id : ids) mine.push_back(cv.findTerm(id));
      EXPECT_TRUE(cv.isChildOf("MS:1000514", "MS:1000513"));
      EXPECT_TRUE(cv.hasTermWithName("m/z array"));
    });
  // Joining first makes the threads' writes to seen visible here and ends them before the vectors
  // are read.
  for (auto& t : threads) t.join();
  // This compares pointers, not contents: two threads that each made their own copy of a term
  // would fail here even if the copies were equal.
  for (const auto& mine : seen) EXPECT_EQ(mine, seen.front());
  for (const Term* t : seen.front()) ASSERT_NE(t, nullptr);
  EXPECT_EQ(seen.front()[2]->name, "m/z array");
  EXPECT_EQ(cv.findTerm("MS:9999998"), nullptr);
}

TEST(ControlledVocabulary, LineEndsBlanksAndEscapesReadAlike)
{
  // One vocabulary written several ways: each must give the same terms and hierarchy.
  const std::string lf = "format-version: 1.2\n! a comment line\n\n[Term]\nid: A:1 ! the root\nname: root\n\n"
                         "[Term]\nid: A:2\nname: child \\! not a comment\nis_a: A:1 ! root\n"
                         "relationship: part_of B:9 ! elsewhere\nrelationship: has_units UO:1\n\n"
                         "[Typedef]\nid: part_of\n\n[Term]\nid: A:3\nname: last\nis_a: A:2";
  // The search resumes behind the inserted text. For "\n" to "\r\n" that skips the newline just
  // written, which would otherwise be found again without end.
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
  };
  // Without a final line end, the last term A:3 must be closed by the end of the file. The padded
  // form puts blanks behind each line and in front of the next, so tags and headers no longer
  // start in the first column.
  const std::pair<const char*, std::string> variants[] = {
    {"lf.obo", lf + "\n"},
    {"no_final_end.obo", lf},
    {"crlf.obo", replaced(lf, "\n", "\r\n") + "\r\n"},
    {"padded.obo", replaced(lf, "\n", " \t\n\t ") + "\n"},
  };
  for (const auto& [file, text] : variants)
  {
    ControlledVocabulary cv;
    cv.loadFromOBO("A", writeTemp(file, text));
    // Three terms: the typedef is not counted, and A:3, which follows it, must not be swallowed by
    // it.
    EXPECT_EQ(cv.size(), 3u) << file;
    EXPECT_EQ(cv.getTerm("A:2").name, "child \\! not a comment") << file;
    EXPECT_EQ(cv.getTerm("A:3").parents, std::set<String>{"A:2"}) << file;
    EXPECT_EQ(cv.getTerm("A:2").units, std::set<String>{"UO:1"}) << file;
    std::set<String> below;
    cv.getAllChildTerms(below, "A:1");
    EXPECT_EQ(below, (std::set<String>{"A:2", "A:3"})) << file;
    below.clear();
    cv.getAllChildTerms(below, "B:9");
    // A:3 gets here only through its parent A:2, so is_a and part_of steps mix within one path.
    // B:9 itself is not a term.
    EXPECT_EQ(below, (std::set<String>{"A:2", "A:3"})) << file;
  }
  // The line number of a fault counts every line, blank ones and comments included.
  for (const char* end : {"\n", "\r\n"})
  {
    const String path = writeTemp("broken_late.obo", replaced(lf + "\nno tag here", "\n", end));
    ControlledVocabulary cv;
    try
    {
      cv.loadFromOBO("A", path);
      ADD_FAILURE() << "loaded";
    }
    catch (const Exception::ParseError& e)
    {
      EXPECT_NE(std::string(e.getMessage()).find("line 22: expected 'tag: value', found 'no tag here'"), std::string::npos)
        << e.getMessage();
    }
  }
}

TEST(ControlledVocabulary, ReadsAPipeWholeThoughItsSizeIsUnknown)
{
  const String path = String(VARNEL_BINARY_DIR) + "/terms.fifo";
  ::unlink(path.c_str());
  // mkfifo fails if the path already exists, hence the unlink before it, which clears a pipe left
  // by an interrupted run.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string text;
  for (int i = 0; i < 5000; ++i)
  {
    text += "[Term]\nid: P:" + std::to_string(i) + "\nname: term " + std::to_string(i) + "\nis_a: P:0\n\n";
  }
  // Opening a pipe for writing blocks until a reader opens it, so writing from this thread would
  // hang before the load began. The text is about 220 KB, more than a Linux pipe holds by default,
  // so it also arrives in several pieces.
  std::thread writer([&] { std::ofstream(path) << text; });
  ControlledVocabulary cv;
  // The macro catches an exception, so join is still reached; leaving the scope with a joinable
  // thread would terminate the program.
  EXPECT_NO_THROW(cv.loadFromOBO("P", path));
  writer.join();
  ::unlink(path.c_str());
  EXPECT_EQ(cv.size(), 5000u);
  EXPECT_EQ(cv.getTerm("P:4999").name, "term 4999");
}
