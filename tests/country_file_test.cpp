// The country file: calls placed as loggers place them, on the real cty.dat
// and cty.csv of hamradio-files (exact calls, portable prefixes on either
// side, suffixes, maritime mobile, zone overrides, WAE-only entities left
// out); the two forms read alike; overrides and line ends; the bad entries
// that name their line; and the file read from disk with errors about it.
#include "country_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "harness.h"
#include "load_country_file.h"

namespace zeq {
namespace {

using e2e::TempDir;
using e2e::write_file;

const std::string dat_path = "/usr/share/hamradio-files/cty.dat";
const std::string csv_path = "/usr/share/hamradio-files/cty.csv";

// Each test reads the files once; hamradio-files is a build dependency.
const CountryFile& real_dat() {
  static const CountryFile file = load_country_file(dat_path);
  return file;
}
const CountryFile& real_csv() {
  static const CountryFile file = load_country_file(csv_path);
  return file;
}

struct PlaceCase {
  const char* call;
  const char* prefix;  // the entity's primary prefix; nullptr: no entity
  const char* continent;
  int cq_zone, itu_zone;
  int dxcc;  // as cty.csv gives it
};

// What the files of hamradio-files hold, looked up by hand in cty.dat.
const PlaceCase place_cases[] = {
    // The longest prefix, in any case, blanks around the call dropped.
    {"VP8LDX", "VP8", "SA", 13, 16, 141},
    {" vp8ldx ", "VP8", "SA", 13, 16, 141},
    {"3D2ABC", "3D2", "OC", 32, 56, 176},
    {"W1ABC", "K", "NA", 5, 8, 291},
    // Exact calls first: =3D2AG/P is Rotuma, though 3D2 is Fiji; exact calls
    // with their overrides (=AA7RX(4)[7]; =N2NL/MM(7) even with /MM).
    {"3D2AG/P", "3D2/r", "OC", 32, 56, 460},
    {"3D2AG", "3D2", "OC", 32, 56, 176},
    {"AA7RX", "K", "NA", 4, 7, 291},
    {"N2NL/MM", "K", "NA", 7, 8, 291},
    {"9M6/N1UR", "1S", "AS", 26, 50, 247},
    // Prefix overrides, the longest prefix's: UA0A(18)[32] over UA0(19)[33];
    // VE2[4]; W0(4)[7].
    {"UA0AAA", "UA9", "AS", 18, 32, 15},
    {"UA0DAA", "UA9", "AS", 19, 33, 15},
    {"VE2ABC", "VE", "NA", 5, 4, 1},
    {"W0ABC", "K", "NA", 4, 7, 291},
    // Portable prefixes on both sides.
    {"KH6/W1ABC", "KH6", "OC", 31, 61, 110},
    {"W1ABC/KH6", "KH6", "OC", 31, 61, 110},
    {"kh6/w1abc/p", "KH6", "OC", 31, 61, 110},
    {"PJ7/W1ABCD", "PJ7", "NA", 8, 11, 518},
    {"VP2V/W1AW", "VP2V", "NA", 8, 11, 65},
    {"W1AW/VP2V", "VP2V", "NA", 8, 11, 65},
    {"EA8/DL1ABC/P", "EA8", "AF", 33, 36, 29},
    {"F/W1ABC", "F", "EU", 14, 27, 227},
    // Suffixes that say how, not where.
    {"W1ABC/P", "K", "NA", 5, 8, 291},
    {"W1ABC/M", "K", "NA", 5, 8, 291},
    {"W1ABC/QRP", "K", "NA", 5, 8, 291},
    {"W1ABC/A", "K", "NA", 5, 8, 291},
    {"W1ABC/70", "K", "NA", 5, 8, 291},
    {"DL1ABC/P/QRP", "DL", "EU", 14, 28, 230},
    // Maritime and aeronautical mobile are in no entity.
    {"W1ABC/MM", nullptr, "", 0, 0, 0},
    {"DL1ABC/am", nullptr, "", 0, 0, 0},
    {"G3ABC/MM/P", nullptr, "", 0, 0, 0},
    // A call area after the call.
    {"W1ABC/4", "K", "NA", 5, 8, 291},
    {"W1ABC/0", "K", "NA", 4, 7, 291},
    {"UA3ABC/9", "UA9", "AS", 17, 30, 15},
    {"UA9ABC/3", "UA", "EU", 16, 29, 54},
    // WAE-only entities left out: their calls fall to their DXCC entity.
    {"IT9ABC", "I", "EU", 15, 28, 248},
    {"2M0BDR", "GM", "EU", 14, 27, 279},
    {"4U1VIC", "OE", "EU", 15, 28, 206},
    {"TA1ABC", "TA", "AS", 20, 39, 390},
    {"JW5RIA", "JW", "EU", 40, 18, 259},
    // No call.
    {"", nullptr, "", 0, 0, 0},
    {"/", nullptr, "", 0, 0, 0},
    {"W1ABC-1", nullptr, "", 0, 0, 0},
    {"W1ABC\x1b[2J", nullptr, "", 0, 0, 0},
    {"W1ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", nullptr, "", 0, 0, 0},
};

void expect_places(const CountryFile& file, bool with_dxcc) {
  for (const PlaceCase& c : place_cases) {
    SCOPED_TRACE(c.call);
    const auto placed = file.place(c.call);
    if (!c.prefix) {
      EXPECT_FALSE(placed) << file.entities()[placed->entity].name;
      continue;
    }
    ASSERT_TRUE(placed);
    const Entity& entity = file.entities()[placed->entity];
    EXPECT_EQ(entity.prefix, c.prefix);
    EXPECT_EQ(entity.dxcc, with_dxcc ? c.dxcc : 0);
    EXPECT_EQ(placed->continent, c.continent);
    EXPECT_EQ(placed->cq_zone, c.cq_zone);
    EXPECT_EQ(placed->itu_zone, c.itu_zone);
  }
}

TEST(CountryFile, PlacesCallsByTheRealCtyDat) {
  expect_places(real_dat(), false);
}

TEST(CountryFile, PlacesCallsByTheRealCtyCsvWithTheirDxccNumbers) {
  expect_places(real_csv(), true);
}

TEST(CountryFile, TheTwoFormsHoldTheSameEntities) {
  const auto& dat = real_dat().entities();
  const auto& csv = real_csv().entities();
  ASSERT_GT(dat.size(), 300u);
  ASSERT_EQ(dat.size(), csv.size());
  for (std::size_t i = 0; i < dat.size(); ++i) {
    SCOPED_TRACE(dat[i].prefix);
    EXPECT_EQ(dat[i].prefix, csv[i].prefix);
    EXPECT_EQ(dat[i].continent, csv[i].continent);
    EXPECT_EQ(dat[i].cq_zone, csv[i].cq_zone);
    EXPECT_EQ(dat[i].itu_zone, csv[i].itu_zone);
    EXPECT_EQ(dat[i].dxcc, 0);
    EXPECT_GT(csv[i].dxcc, 0);
    EXPECT_EQ(real_dat().entity_by_prefix(dat[i].prefix), i);
    EXPECT_EQ(real_csv().entity_by_dxcc(csv[i].dxcc), i);
  }
}

TEST(CountryFile, EntitiesByPrimaryPrefixAndDxccNumber) {
  const CountryFile& csv = real_csv();
  const auto falklands = csv.entity_by_prefix("VP8");
  ASSERT_TRUE(falklands);
  EXPECT_EQ(csv.entities()[*falklands], (Entity{"Falkland Islands", "VP8", 141, "SA", 13, 16}));
  EXPECT_EQ(csv.entity_by_dxcc(141), falklands);
  // Any case; the file writes the letter after the slash small.
  const auto south_georgia = csv.entity_by_prefix("vp8/G");
  ASSERT_TRUE(south_georgia);
  EXPECT_EQ(csv.entities()[*south_georgia].prefix, "VP8/g");
  EXPECT_EQ(csv.entities()[*real_dat().entity_by_prefix("3y/B")].name, "Bouvet");
  // WAE-only entities are not there, with or without their '*'.
  for (const char* wae : {"IT9", "*IT9", "GM/s", "4U1V", "JW/b", "TA1", "IG9"}) {
    EXPECT_FALSE(csv.entity_by_prefix(wae)) << wae;
    EXPECT_FALSE(real_dat().entity_by_prefix(wae)) << wae;
  }
  EXPECT_FALSE(csv.entity_by_prefix("Q9"));
  EXPECT_FALSE(csv.entity_by_dxcc(0));
  EXPECT_FALSE(csv.entity_by_dxcc(9999));
  // A cty.dat gives no numbers.
  EXPECT_FALSE(real_dat().entity_by_dxcc(141));
}

const char synthetic_dat[] =
    "Testland:   14:  27:  EU:   50.00:   -10.00:    -1.0:  Q1:\n"
    "    Q1,Q1A(15),=Q1ABC{AS}<10.5/-20.25>~-3.5~(12)[34],\n"
    "    =Q1XYZ[30];\n"
    "Wae Testland:   14:  27:  EU:   50.00:   -10.00:    -1.0:  *Q1W:\n"
    "    Q1W,=Q1WAE;\n"
    "Other Testland:   20:  40:  AS:   -5.00:   100.00:    7.0:  Q2/x:\n"
    "    Q2, Q1 , =Q1ABC;\n";

TEST(CountryFile, OverridesAreAppliedAndTheFirstEntityKeepsAnAlias) {
  const CountryFile file = parse_country_file(synthetic_dat, "test.dat");
  ASSERT_EQ(file.entities().size(), 2u);
  EXPECT_EQ(file.entities()[1], (Entity{"Other Testland", "Q2/x", 0, "AS", 20, 40}));
  EXPECT_EQ(file.place("Q1ABC"), (Placement{0, "AS", 12, 34}));
  EXPECT_EQ(file.place("Q1XYZ"), (Placement{0, "EU", 14, 30}));
  EXPECT_EQ(file.place("Q1AAA"), (Placement{0, "EU", 15, 27}));
  EXPECT_EQ(file.place("Q1BBB"), (Placement{0, "EU", 14, 27}));
  // The WAE-only entity's prefix and call fall to the longest DXCC prefix.
  EXPECT_EQ(file.place("Q1WAE"), (Placement{0, "EU", 14, 27}));
  EXPECT_EQ(file.place("Q2/Q1ABC"), (Placement{1, "AS", 20, 40}));
}

TEST(CountryFile, CrLfLinesBlankLinesAndAByteOrderMarkAreRead) {
  std::string dat = synthetic_dat;
  std::string crlf = "\xef\xbb\xbf\r\n";
  for (char c : dat) crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
  const CountryFile file = parse_country_file(crlf, "crlf.dat");
  ASSERT_EQ(file.entities().size(), 2u);
  EXPECT_EQ(file.place("Q1ABC"), (Placement{0, "AS", 12, 34}));
  const CountryFile csv = parse_country_file(
      "Q1,Testland,999,EU,14,27,50.00,-10.00,-1.0,Q1 =Q1ABC(12);\r\n\r\n"
      "*Q1W,Wae Testland,999,EU,14,27,50.00,-10.00,-1.0,Q1W;\r\n"
      "Q2,Other Testland,998,AS,20,40,-5.00,100.00,7.0,\tQ2  Q3;",
      "test.csv");
  ASSERT_EQ(csv.entities().size(), 2u);
  EXPECT_EQ(csv.entities()[0], (Entity{"Testland", "Q1", 999, "EU", 14, 27}));
  EXPECT_EQ(csv.place("Q1ABC"), (Placement{0, "EU", 12, 27}));
  EXPECT_EQ(csv.place("Q3A"), (Placement{1, "AS", 20, 40}));
  EXPECT_EQ(csv.entity_by_dxcc(998), 1u);
}

struct BadCase {
  const char* what;
  std::string text;
  int line;
};

const std::string ok_dat = "Testland:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q1:\n    Q1;\n";
const std::string ok_csv = "Q1,Testland,999,EU,14,27,50.00,-10.00,-1.0,Q1;\n";

const BadCase bad_cases[] = {
    {"neither form", "Testland\n", 1},
    {"seven fields", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  Q2:\n    Q2;\n", 3},
    {"text after the header", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2: x\n", 3},
    {"CQ zone 41", ok_dat + "Q:  41:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"ITU zone 0", ok_dat + "Q:  14:  0:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"continent", ok_dat + "Q:  14:  27:  XX:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"latitude", ok_dat + "Q:  14:  27:  EU:  north:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"no name", ok_dat + " :  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"a control in the name",
     ok_dat + "Q\x1b[2J:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n", 3},
    {"a primary prefix", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q-2:\n    Q2;\n", 3},
    {"an alias character",
     ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2,\n"
              "    Q3#;\n",
     5},
    {"an override not closed",
     ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2(14;\n", 4},
    {"an override not a zone",
     ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2[ab];\n", 4},
    {"an unknown mark", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2!1;\n", 4},
    {"a bad place", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2<1,2>;\n", 4},
    {"an empty exact call", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    =;\n", 4},
    {"text after the ';'", ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2; Q3\n",
     4},
    {"a header before the list ends",
     "Testland:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q1:\n    Q1,\n"
     "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2;\n",
     3},
    {"a list that never ends",
     ok_dat + "\nQ:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n    Q2,\n    Q3\n", 4},
    {"csv: nine fields", ok_csv + "Q2,Q,998,EU,14,27,50.00,-10.00,Q2;\n", 2},
    {"csv: eleven fields", ok_csv + "Q2,Q,998,EU,14,27,50.00,-10.00,-1.0,Q2,Q3;\n", 2},
    {"csv: the DXCC number", ok_csv + "Q2,Q,x98,EU,14,27,50.00,-10.00,-1.0,Q2;\n", 2},
    {"csv: no ';'", ok_csv + "Q2,Q,998,EU,14,27,50.00,-10.00,-1.0,Q2\n", 2},
    {"csv: a cty.dat line", ok_csv + ok_dat, 2},
    {"a cty.csv line in a cty.dat", ok_dat + ok_csv, 3},
    {"no entity", "", 0},
    {"only blank lines", "\n  \r\n\t\n", 0},
    {"only a WAE-only entity", "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  *Q2:\n    Q2;\n", 0},
};

TEST(CountryFile, ABadEntryNamesTheFileAndItsLine) {
  for (const BadCase& c : bad_cases) {
    SCOPED_TRACE(c.what);
    try {
      parse_country_file(c.text, "bad.dat");
      ADD_FAILURE() << "read without a fault";
    } catch (const Error& error) {
      EXPECT_EQ(error.code(), err::country_bad_entry);
      EXPECT_EQ(error.subject(), (Subject{Subject::Kind::file, "bad.dat", 0, c.line}));
    }
  }
}

TEST(CountryFile, ATextLargerThanTheBoundIsRefused) {
  std::string text(max_country_file_bytes + 1, '\n');
  text.replace(0, ok_dat.size(), ok_dat);
  try {
    parse_country_file(text, "big.dat");
    ADD_FAILURE() << "read without a fault";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), err::country_too_large);
    EXPECT_EQ(error.subject(), (Subject{Subject::Kind::file, "big.dat"}));
  }
  text.resize(max_country_file_bytes);
  EXPECT_EQ(parse_country_file(text, "big.dat").entities().size(), 1u);
}

// The code of load_country_file's error, and what it is about.
int load_error(const std::string& path, Subject* subject = nullptr) {
  try {
    load_country_file(path);
  } catch (const Error& error) {
    if (subject) *subject = error.subject();
    return error.code();
  }
  return -1;
}

TEST(LoadCountryFile, FaultsAreErrorsAboutTheFile) {
  TempDir dir;
  Subject subject;
  EXPECT_EQ(load_error(dir / "cty.dat", &subject), err::file_not_found);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "cty.dat"}));
  EXPECT_EQ(load_error(dir / "no/such/cty.dat"), err::path_not_found);
  EXPECT_EQ(load_error(dir.path()), err::access_denied);
  EXPECT_EQ(load_error(""), err::bad_name);
  write_file(dir / "bad.dat",
             ok_dat + "Q:  14:  27:  EU:  50.00:  -10.00:  -1.0:  Q2:\n  Q2(99);\n");
  EXPECT_EQ(load_error(dir / "bad.dat", &subject), err::country_bad_entry);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "bad.dat", 0, 4}));
  EXPECT_EQ(load_error("/dev/null", &subject), err::country_bad_entry);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, "/dev/null", 0, 0}));
  // Too large, whether the size says so or the reads do.
  write_file(dir / "big.dat", ok_dat);
  ASSERT_EQ(::truncate((dir / "big.dat").c_str(), max_country_file_bytes + 1), 0);
  EXPECT_EQ(load_error(dir / "big.dat", &subject), err::country_too_large);
  EXPECT_EQ(subject, (Subject{Subject::Kind::file, dir / "big.dat"}));
  EXPECT_EQ(load_error("/dev/zero"), err::country_too_large);
  if (::geteuid() != 0) {
    write_file(dir / "locked.dat", ok_dat);
    ASSERT_EQ(::chmod((dir / "locked.dat").c_str(), 0), 0);
    EXPECT_EQ(load_error(dir / "locked.dat"), err::access_denied);
  }
}

TEST(LoadCountryFile, ReadsAFileWhole) {
  TempDir dir;
  write_file(dir / "cty.csv", ok_csv);
  const CountryFile file = load_country_file(dir / "cty.csv");
  ASSERT_EQ(file.entities().size(), 1u);
  EXPECT_EQ(file.place("Q1ABC"), (Placement{0, "EU", 14, 27}));
  EXPECT_EQ(real_dat().entities().size(), real_csv().entities().size());
}

}  // namespace
}  // namespace zeq
