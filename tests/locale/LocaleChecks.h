/*
 * Runs a table of small checks that convert, write and read numbers, and expects C notation
 * throughout: a point for decimals and no grouping. expectCNumbers walks the table from checks()
 * and hands each entry the caller's directory, where the writing checks leave their files. The
 * mzML files are read back as text, searched for exact figures and for locale-formed numbers, and
 * validated against the schema; the stored one is also loaded again and compared with the source's
 * figures. The locale is neither set nor restored here, so the caller must have switched it
 * beforehand.
 */
#pragma once

// Every kind of number the library reads or writes, checked under whatever locale the process
// is in when expectCNumbers runs. Shared by the locale tests and the Qt application test (which
// needs a program of its own: QCoreApplication takes the locale from LANG for the whole process).

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/FORMAT/OnDiscMSExperiment.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/core/concept/ClassicLocale.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/cv/ControlledVocabulary.h>
#include <varnel/core/datastructures/DataValue.h>
#include <varnel/core/datastructures/Param.h>
#include <varnel/core/datastructures/String.h>
#include <varnel/core/format/ParamXMLFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace LocaleChecks
{
  // LocaleTest.cpp puts this name into LC_ALL. Under it a stream writes 19913 as 19.913 and 0.5 as
  // 0,5, so both grouping and decimal sign differ from C.
  inline const char* const kLocale = "de_DE.UTF-8";

  // Binary mode keeps the bytes as they were written. A file that can't be opened gives an empty
  // string, which then fails the searches in expectCNotation.
  inline std::string slurp(const std::filesystem::path& p)
  {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // VARNEL_TEST_DATA_DIR is a macro that has to be defined wherever this header is included.
  inline std::string dataFile(const std::string& name) { return std::string(VARNEL_TEST_DATA_DIR) + "/" + name; }

  // The process really is in a decimal-comma locale for C functions (printf, strtod).
  inline bool cDecimalComma() { return std::localeconv()->decimal_point == std::string(","); }

  // small.mzML as other software wrote it: the first spectrum at 0.004935 min with 19913 peaks,
  // the third with its precursor at 810.789428710938 m/z, 1.994039182404e06 counts, offsets 1.0.
  inline void expectSmallFigures(const Varnel::MSExperiment<>& exp, const std::string& what)
  {
    SCOPED_TRACE(what);
    // Fatal, because exp[0] and exp[2] are indexed below. It leaves only this function; the
    // calling check carries on.
    ASSERT_EQ(exp.size(), 48u);
    // The file gives minutes and the library seconds: 0.004935 * 60 is about 0.2961.
    EXPECT_DOUBLE_EQ(exp[0].getRetentionTime(), 0.004935 * 60);
    EXPECT_EQ(exp[0].size(), 19913u);
    ASSERT_EQ(exp[2].getPrecursors().size(), 1u);
    EXPECT_DOUBLE_EQ(exp[2].getPrecursors()[0].getMZ(), 810.789428710938);
    EXPECT_FLOAT_EQ(exp[2].getPrecursors()[0].getIntensity(), 1.994039182404e06f);
    EXPECT_DOUBLE_EQ(exp[2].getPrecursors()[0].getIsolationWindowLowerOffset(), 1.0);
  }

  // Compares against the character range itself, so no locale has a say. An empty text, a sign, a
  // blank or a separator makes it false.
  inline bool allDigits(std::string_view v)
  {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // Numbers of a written document in a decimal-comma locale's form: attribute values such as
  // "0,2961", counts and lengths such as "19.913", offsets of the index such as "12.345".
  inline std::vector<std::string> localeFormedNumbers(const std::string& doc)
  {
    std::vector<std::string> found;
    // Each =" marks an attribute; the search resumes just behind the opening quote. For
    // value="0,2961" the key becomes value and the text 0,2961.
    for (std::size_t eq = doc.find("=\""); eq != std::string::npos; eq = doc.find("=\"", eq + 2))
    {
      const std::size_t end = doc.find('"', eq + 2);
      if (end == std::string::npos) break;
      std::size_t name = eq;
      while (name > 0 && doc[name - 1] != ' ' && doc[name - 1] != '\t' && doc[name - 1] != '\n') --name;
      const std::string_view key(doc.data() + name, eq - name);
      std::string_view value(doc.data() + eq + 2, end - eq - 2);
      // In these attributes only whole numbers are right, so a point is already wrong:
      // count="19.913" is reported, while value="19.913" is a valid decimal and passes.
      const bool counted = key == "count" || key == "index" || key == "order" ||
                           (key.size() > 6 && key.substr(key.size() - 6) == "Length");
      if (counted && !allDigits(value)) found.emplace_back(doc, name, end + 1 - name);
      // Dropped after the whole-number test, so a negative count is still reported, and -0,5 is
      // examined below as 0,5.
      if (!value.empty() && value.front() == '-') value.remove_prefix(1);
      // A decimal comma has nothing but digits before it and a digit right behind it. 0,2961
      // matches; a list written as "1, 2" or a text such as "a,5" does not.
      const std::size_t comma = value.find(',');
      if (comma != std::string_view::npos && allDigits(value.substr(0, comma)) && comma + 1 < value.size() &&
          value[comma + 1] >= '0' && value[comma + 1] <= '9')
        found.emplace_back(doc, name, end + 1 - name);
    }
    // Offsets stand in element text, not in attributes, so they need a pass of their own. Closing
    // tags don't match, because a slash follows their bracket.
    for (const char* open : {"<offset ", "<indexListOffset"})
    {
      for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at + 1))
      {
        // For <offset idRef="x">12.345</offset> the text is 12.345, which fails allDigits; an
        // empty element fails as well.
        const std::size_t text = doc.find('>', at) + 1, close = doc.find('<', text);
        if (!allDigits(std::string_view(doc).substr(text, close - text))) found.emplace_back(doc, at, close - at);
      }
    }
    return found;
  }

  inline void expectCNotation(const std::string& doc, const std::string& what)
  {
    SCOPED_TRACE(what);
    EXPECT_NE(doc.find("defaultArrayLength=\"19913\""), std::string::npos);
    // Without an index the offset pass of localeFormedNumbers would have nothing to look at and
    // would pass unnoticed.
    EXPECT_NE(doc.find("<indexListOffset>"), std::string::npos);
    // 0.004935 minutes in seconds, to the last bit.
    EXPECT_NE(doc.find("name=\"scan start time\" value=\"0.29610000000000003\""), std::string::npos);
    EXPECT_NE(doc.find("value=\"810.789428710938\""), std::string::npos);
    const std::vector<std::string> wrong = localeFormedNumbers(doc);
    // The message is evaluated only when the expectation fails, so front() is reached only with at
    // least one entry.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " numbers in a locale's form, the first: " << wrong.front();
  }

  // Returns the status of the shell: 0 means valid, and a missing xmllint gives non-zero too. The
  // indexed form has a wrapper element around the document and therefore its own schema.
  inline int xmllint(const std::filesystem::path& file, bool indexed)
  {
    const std::string schema = dataFile(indexed ? "schema/mzML1.1.0_idx.xsd" : "schema/mzML1.1.0.xsd");
    const std::string command = "xmllint --noout --schema '" + schema + "' '" + file.string() + "' 2>/dev/null";
    return std::system(command.c_str());
  }

  inline Varnel::MSExperiment<> loadSmall()
  {
    Varnel::MSExperiment<> exp;
    Varnel::MzMLFile().load(dataFile("mzml/small.mzML"), exp);
    return exp;
  }

  // Both writing checks need the index: expectCNotation looks for it and they validate against the
  // indexed schema.
  inline Varnel::PeakFileOptions indexedOptions()
  {
    Varnel::PeakFileOptions options;
    options.setWriteIndex(true);
    return options;
  }

  // One read or write of numbers; each runs on its own so that one failing hides no other.
  struct Check
  {
    const char* what;
    // A plain function pointer, so the lambdas in the table can't capture; a check gets its
    // directory through the argument.
    void (*run)(const std::filesystem::path& dir);
  };

  inline const std::vector<Check>& checks()
  {
    using namespace Varnel;
    static const std::vector<Check> table = {
      {"String conversions", [](const std::filesystem::path&) {
         const std::pair<const char*, double> reads[] = {{"1.5", 1.5}, {"0.2961", 0.2961}, {" -2.5e-3 ", -2.5e-3},
                                                         {"+810.789428710938", 810.789428710938}};
         for (const auto& [text, value] : reads) EXPECT_EQ(String(text).toDouble(), value) << text;
         // The comma must be refused, not taken as the end of the number (1) or as a decimal sign
         // (1.5).
         EXPECT_THROW(String("1,5").toDouble(), Exception::ConversionError);
         EXPECT_EQ(String(" 19913 ").toInt(), 19913);
         EXPECT_EQ(String::number(0.2961), "0.2961");
         // Large enough to show grouping and decimal sign at once: a German form would be
         // 1.234.567,25.
         EXPECT_EQ(String::number(1234567.25), "1234567.25");
         EXPECT_EQ(String::number(19913), "19913");
         EXPECT_EQ(DataValue(DoubleList{0.5, 1234567.25}).toString(), "[0.5, 1234567.25]");
       }},
      // Times and precursors are read through the vocabulary's value types.
      {"load of a real file", [](const std::filesystem::path&) { expectSmallFigures(loadSmall(), "load"); }},
      {"store, load again and read on disc", [](const std::filesystem::path& dir) {
         const std::filesystem::path stored = dir / "stored.mzML";
         MzMLFile file;
         file.setOptions(indexedOptions());
         file.store(stored.string(), loadSmall());
         expectCNotation(slurp(stored), "store");
         EXPECT_EQ(xmllint(stored, true), 0) << "the stored file fails the schema";
         MSExperiment<> again;
         MzMLFile().load(stored.string(), again);
         expectSmallFigures(again, "stored and loaded again");
         OnDiscMSExperiment<> on_disc;
         ASSERT_TRUE(on_disc.openFile(stored.string()));
         EXPECT_DOUBLE_EQ(on_disc.getSpectrum(0).getRetentionTime(), 0.004935 * 60);
         EXPECT_EQ(on_disc.getSpectrum(0).size(), 19913u);
       }},
      {"writing consumer", [](const std::filesystem::path& dir) {
         const std::filesystem::path written = dir / "consumer.mzML";
         MSExperiment<> exp = loadSmall();
         {
           PlainMSDataWritingConsumer consumer(written.string());
           consumer.setOptions(indexedOptions());
           // An mzML list states its count ahead of its elements, so a consumer fed one spectrum
           // at a time is told the 48 first.
           consumer.setExpectedSize(exp.size(), 0);
           for (auto& s : exp) consumer.consumeSpectrum(s);
           // Closed before slurp reads the file back, so that the text examined is the whole
           // document.
           consumer.close();
         }
         expectCNotation(slurp(written), "writing consumer");
         EXPECT_EQ(xmllint(written, true), 0) << "the consumer's file fails the schema";
       }},
      {"OBO value types", [](const std::filesystem::path&) {
         ControlledVocabulary cv;
         cv.loadFromOBO("MS", dataFile("cv/psi-ms.obo"));
         EXPECT_EQ(cv.getTerm("MS:1000016").xref_type, ControlledVocabulary::CVTerm::XSD_DECIMAL);
       }},
      {"parameter file", [](const std::filesystem::path& dir) {
         Param param;
         param.setValue("rt:tolerance", 1.5, "seconds");
         param.setMinFloat("rt:tolerance", 0.25);
         param.setMaxFloat("rt:tolerance", 1234567.25);
         param.setValue("mz:windows", DoubleList{0.5, 810.789428710938});
         param.setValue("peaks", 19913);
         const std::filesystem::path ini = dir / "param.ini";
         ParamXMLFile().store(ini.string(), param);
         const std::string text = slurp(ini);
         EXPECT_NE(text.find("\"1.5\""), std::string::npos) << text;
         EXPECT_NE(text.find("1234567.25"), std::string::npos) << text;
         EXPECT_EQ(text.find("1,5"), std::string::npos) << text;
         Param read;
         ParamXMLFile().load(ini.string(), read);
         EXPECT_EQ(read.getValue("rt:tolerance").toDouble(), 1.5);
         EXPECT_EQ(read.getEntry("rt:tolerance").min_float, 0.25);
         EXPECT_EQ(read.getEntry("rt:tolerance").max_float, 1234567.25);
         // The extra parentheses keep the macro from splitting its arguments at the comma inside
         // the braces.
         EXPECT_EQ(read.getValue("mz:windows").toDoubleList(), (DoubleList{0.5, 810.789428710938}));
         EXPECT_EQ(read.getValue("peaks").toInt(), 19913);
       }},
    };
    return table;
  }

  // The directory must exist already. A fatal assertion ends only the check it stands in, and a
  // std::exception becomes an ordinary failure, so the loop still reaches the later checks.
  inline void expectCNumbers(const std::filesystem::path& dir)
  {
    for (const Check& check : checks())
    {
      SCOPED_TRACE(check.what);
      try
      {
        check.run(dir);
      }
      catch (const std::exception& e)
      {
        ADD_FAILURE() << check.what << ": " << e.what();
      }
    }
  }
}
