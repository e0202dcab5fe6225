// The book's rules as the server forms them, against the counter's own
// code: the script loaded into a database of the test's own server (twice,
// as an upgrade runs it again), then each rule for a table of its edge
// cases and a seeded sweep of thousands more, each sweep one statement
// over arrays. Every difference prints the inputs.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/book.hpp"
#include "book/save_rules.hpp"
#include "book/sql/scripts.hpp"
#include "files/record_text.hpp"
#include "ledger/interest_rule.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"
#include "support/pg_server.hpp"
#include "text/cp437.hpp"
#include "text/json.hpp"

namespace kastero {
namespace {

using testing::PgServer;

// Wide enough to hold a 64-bit significand times a 32-bit count, or a 24-bit one times the 63-bit
// odd part of 0.01L, without loss. __extension__ keeps the compiler from warning about the
// non-standard type in pedantic builds.
__extension__ typedef unsigned __int128 u128;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float min_subnormal = std::numeric_limits<float>::denorm_min();
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();

float from_bits(uint32_t bits) {
  return std::bit_cast<float>(bits);
}
uint32_t bits_of(float f) {
  return std::bit_cast<uint32_t>(f);
}
float largest_subnormal() {
  return from_bits(0x007fffff);
}

// ---------------------------------------------------------------------------
// Arrays sent and rows read, in PostgreSQL's binary formats.

void put_be32(std::string& out, uint32_t v) {
  // Most significant byte first, the order PostgreSQL's binary formats use: 1021, or 0x3fd,
  // becomes the bytes 00 00 03 fd.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
uint32_t get_be32(std::string_view in) {
  uint32_t v = 0;
  // The cast to unsigned char comes before the widening, so a byte such as 0xff adds 255 and not a
  // sign-extended negative. The input must have at least four bytes; real_field and int_field
  // check that first.
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  return v;
}

// One array parameter: a header of one dimension, then each element's
// length and bytes.
struct Column {
  // array_type goes to the server as the parameter's type, wire as its value. The Column must live
  // until the query has been sent, because rows passes a pointer into wire.
  Oid array_type;
  std::string wire;
};

// Elements arrive already in their own binary form, and column adds the 20-byte header and a
// length before each element. The array's type travels outside the bytes, the element's type
// inside them, and the server checks the second against the first, so the pair a caller gives must
// belong together.
Column column(Oid array_type, Oid element_type, const std::vector<std::string>& elements) {
  Column c{array_type, {}};
  put_be32(c.wire, 1);  // dimensions
  put_be32(c.wire, 0);  // no NULLs
  put_be32(c.wire, element_type);
  put_be32(c.wire, static_cast<uint32_t>(elements.size()));
  put_be32(c.wire, 1);  // lower bound
  for (const std::string& e : elements) {
    put_be32(c.wire, static_cast<uint32_t>(e.size()));
    c.wire += e;
  }
  return c;
}

// Sent as bits, without a decimal text in between, so -0, subnormals and the payload of a NaN
// reach the server as they are.
Column reals(const std::vector<float>& values) {
  std::vector<std::string> e;
  for (const float v : values) {
    std::string bytes;
    put_be32(bytes, bits_of(v));
    e.push_back(bytes);
  }
  return column(1021, 700, e);
}
Column ints(const std::vector<int32_t>& values) {
  std::vector<std::string> e;
  for (const int32_t v : values) {
    std::string bytes;
    put_be32(bytes, static_cast<uint32_t>(v));
    e.push_back(bytes);
  }
  return column(1007, 23, e);
}
Column byteas(const std::vector<std::string>& values) {
  return column(1001, 17, values);
}
Column texts(const std::vector<std::string>& values) {
  return column(1009, 25, values);
}
Column doubles(const std::vector<double>& values) {
  std::vector<std::string> e;
  for (const double v : values) {
    const auto bits = std::bit_cast<uint64_t>(v);
    std::string bytes;
    put_be32(bytes, static_cast<uint32_t>(bits >> 32));
    put_be32(bytes, static_cast<uint32_t>(bits));
    e.push_back(bytes);
  }
  return column(1022, 701, e);
}

// A field that is not four bytes long, as a NULL is not (its length is 0), gives a marker value,
// so the comparison with the expected answer fails and no byte past the field is read. int_field
// does the same.
float real_field(const std::string& field) {
  return field.size() == 4 ? from_bits(get_be32(field)) : -12345.0f;
}
int32_t int_field(const std::string& field) {
  return field.size() == 4 ? static_cast<int32_t>(get_be32(field)) : -12345;
}

// The namespace has to be spelled out: a plain hex would find this overload first, as the pointer
// converts to const void*, and call itself without end.
std::string hex(const void* data, std::size_t size) {
  return kastero::hex(static_cast<const unsigned char*>(data), size);
}
std::string hex(const std::string& bytes) {
  return hex(bytes.data(), bytes.size());
}

// The database of the whole program, with the rules loaded twice.
class Rules {
 public:
  // Built at the first call and kept to the end of the program, so the tests share one database
  // and one session. Whatever a test sets in the session, such as a search_path, stays for the
  // next one unless it is taken back.
  static Rules& shared() {
    static Rules rules;
    return rules;
  }

  const std::string& failure() const { return failure_; }
  PGconn* connection() const { return connection_.get(); }
  const std::string& address() const { return address_; }

  // A statement without parameters; empty when it ran, else why not.
  std::string run(const std::string& sql) {
    // PQexec takes several statements in one string, which lets the whole script go through in one
    // call, and stops at the first that fails. A script that ends in a query reports
    // PGRES_TUPLES_OK and one that ends in a command PGRES_COMMAND_OK; both mean it ran.
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(connection(), sql.c_str()),
                                                          PQclear);
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return "";
    return PQresultErrorMessage(r.get());
  }

  // The rows of a statement without parameters, each field as text.
  std::vector<std::string> lines(const std::string& sql) {
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(connection(), sql.c_str()),
                                                          PQclear);
    std::vector<std::string> out;
    // A failing statement is recorded as a test failure and gives no rows, so a caller that
    // expects an empty list does not pass on an error.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << "\n" << PQresultErrorMessage(r.get());
      return out;
    }
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      std::string line;
      for (int f = 0; f < PQnfields(r.get()); ++f)
        line.append(f > 0 ? " " : "").append(PQgetvalue(r.get(), row, f));
      out.push_back(line);
    }
    return out;
  }

  // `select` over the columns zipped into the rows of t (t.c1, t.c2, ...),
  // with an optional lateral join; the answers in the columns' order, each
  // field in binary.
  std::vector<std::vector<std::string>> rows(const std::string& select,
                                             const std::vector<Column>& columns,
                                             const std::string& lateral = "") {
    // For two columns the statement reads SELECT ... FROM unnest($1, $2) WITH ORDINALITY AS t(c1,
    // c2, i) ORDER BY t.i. unnest pairs the arrays element by element and fills a shorter one with
    // NULLs, so the columns should have the same length. The ordinality i restores the input
    // order, which the callers rely on when they compare row i with case i.
    std::string sql = "SELECT " + select + " FROM unnest(";
    std::string names;
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      sql += (i > 0 ? ", $" : "$") + n;
      names += "c" + n + ", ";
      types.push_back(columns[i].array_type);
      // Pointer and length are given apart because the bytes contain NULs; the pointer borrows
      // from columns, which outlives the call. Format 1 marks the parameter as binary, and the
      // last argument of PQexecParams asks for binary answers too.
      values.push_back(columns[i].wire.data());
      lengths.push_back(static_cast<int>(columns[i].wire.size()));
      formats.push_back(1);
    }
    sql += ") WITH ORDINALITY AS t(" + names + "i)";
    if (!lateral.empty()) sql += ", LATERAL " + lateral;
    sql += " ORDER BY t.i";
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(connection(), sql.c_str(), static_cast<int>(columns.size()), types.data(),
                     values.data(), lengths.data(), formats.data(), 1),
        PQclear);
    std::vector<std::vector<std::string>> out;
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << "\n" << PQresultErrorMessage(r.get());
      return out;
    }
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      std::vector<std::string> fields;
      // The length is taken from the result, not from a terminator, since binary answers hold
      // NULs: the integer 1 is 00 00 00 01.
      for (int f = 0; f < PQnfields(r.get()); ++f)
        fields.emplace_back(PQgetvalue(r.get(), row, f),
                            static_cast<std::size_t>(PQgetlength(r.get(), row, f)));
      out.push_back(std::move(fields));
    }
    return out;
  }

 private:
  Rules() : connection_(nullptr, PQfinish) {
    // The failure is kept as text because a constructor that throws inside shared() would leave
    // the static unbuilt and be run again by the next test. Kept, the reason reaches each test
    // through SetUp, and the server is asked for a database once.
    try {
      address_ = PgServer::shared().fresh_database();
    } catch (const std::exception& e) {
      failure_ = e.what();
      return;
    }
    connection_.reset(PQconnectdb(address_.c_str()));
    if (PQstatus(connection()) != CONNECTION_OK) {
      failure_ = PQerrorMessage(connection());
      return;
    }
    // The second pass must succeed on a schema that already has the rules. The loop ends at the
    // first failure, whose pass number goes into the message.
    for (int time = 1; time <= 2 && failure_.empty(); ++time) {
      const std::string why = run(std::string(sql::rules()));
      if (!why.empty()) failure_ = "loading the rules, time " + std::to_string(time) + ": " + why;
    }
  }

  std::string address_;
  std::string failure_;
  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

class ServerRules : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a connection
  // that was not made or without the rules.
  void SetUp() override { ASSERT_EQ(server.failure(), ""); }
  Rules& server = Rules::shared();
};

// A real as a failure shows it: its digits, hex float and bits.
std::string show(float f) {
  char text[96];
  std::snprintf(text, sizeof text, "%.9g (%a, 0x%08x)", static_cast<double>(f),
                static_cast<double>(f), bits_of(f));
  return text;
}

// The same real, bit for bit; a NaN is any NaN, as the server has one.
bool same(float a, float b) {
  // Comparing bits and not values separates -0 from 0, which == would call equal; several rules
  // are tested for the sign of a zero.
  return std::isnan(a) ? std::isnan(b) : bits_of(a) == bits_of(b);
}

// The exact decimal value, as numeric's text has it (no trailing zeros, 0
// for either zero); `digits` after the point are enough for the value.
std::string exact_text(long double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  if (v == 0) return "0";
  // Room for the whole part as well: the largest long double has 4933 digits before the point, and
  // %Lf writes them out. Too short a buffer would cut the text without an error here.
  std::vector<char> text(static_cast<std::size_t>(digits) + 6000);
  std::snprintf(text.data(), text.size(), "%.*Lf", digits, v);
  std::string s = text.data();
  // Zeros are cut only behind a point, or 100 would become 1. With three digits, 1.500 becomes
  // 1.5, and 100.000 becomes first "100." and then "100".
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// ---------------------------------------------------------------------------
// Random inputs, seeded: the same every run.

// Reals of every kind: any bits (NaN and infinities among them), money,
// whole numbers, the smallest and largest exponents.
float random_real(std::mt19937_64& rng) {
  // Random bits, the first case, rarely give a money amount, so the others aim at chosen ranges:
  // cents up to 10,000,000 either way, whole numbers up to 10,000, and the two ends of the
  // exponent range. The mask 0x807fffff keeps sign and fraction and clears the exponent field,
  // into which the chosen exponent is shifted.
  switch (rng() % 5) {
    case 0:
      return from_bits(static_cast<uint32_t>(rng()));
    case 1:
      return static_cast<float>(static_cast<int64_t>(rng() % 2000000001) - 1000000000) / 100.0f;
    case 2:
      return static_cast<float>(static_cast<int64_t>(rng() % 20001) - 10000);
    case 3: {
      const uint32_t exponent = static_cast<uint32_t>(rng() % 4);  // subnormal and next
      return from_bits(static_cast<uint32_t>(rng() & 0x807fffff) | exponent << 23);
    }
    default: {
      // 250 to 254. An exponent field of 255 would be an infinity or a NaN, so 254 is the largest
      // that still gives a number, and with all fraction bits set that number is FLT_MAX.
      const uint32_t exponent = 250 + static_cast<uint32_t>(rng() % 5);  // up to FLT_MAX
      return from_bits(static_cast<uint32_t>(rng() & 0x807fffff) | exponent << 23);
    }
  }
}

// A number of periods from 0 to the largest, about as often each size.
int32_t random_periods(std::mt19937_64& rng) {
  // First a width of 0 to 31 bits, then that many random bits: width 0 gives 0, width 5 gives 0 to
  // 31, width 31 reaches 2^31 - 1, and nothing is negative. A plain random int would be above a
  // million nearly every time.
  const int bits = static_cast<int>(rng() % 32);
  return static_cast<int32_t>(rng() & ((uint64_t{1} << bits) - 1));
}

std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) {
    // About a quarter NULs, a quarter bytes of any value and half capitals, so that a text is
    // often cut at an early NUL and still has readable and non-ASCII bytes behind it.
    switch (rng() % 4) {
      case 0:
        c = '\0';
        break;
      case 1:
        c = static_cast<char>(rng() % 256);
        break;
      default:
        c = static_cast<char>('A' + rng() % 26);
    }
  }
  return s;
}

// ---------------------------------------------------------------------------

TEST_F(ServerRules, LoadOnlyIntoUtf8) {
  const std::unique_ptr<PGconn, decltype(&PQfinish)> admin(
      PQconnectdb(PgServer::shared().address("postgres").c_str()), PQfinish);
  ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
  // template0 is named because PostgreSQL lets only that template be copied into a database of a
  // different encoding, and the C locale goes with any encoding. The result is dropped unread: if
  // the database is not there, the connection to it below fails the test.
  PQclear(PQexec(admin.get(),
                 "CREATE DATABASE kastero_rules_ascii ENCODING 'SQL_ASCII' LC_COLLATE 'C' "
                 "LC_CTYPE 'C' TEMPLATE template0"));
  const std::unique_ptr<PGconn, decltype(&PQfinish)> ascii(
      PQconnectdb(PgServer::shared().address("kastero_rules_ascii").c_str()), PQfinish);
  ASSERT_EQ(PQstatus(ascii.get()), CONNECTION_OK) << PQerrorMessage(ascii.get());
  const std::unique_ptr<PGresult, decltype(&PQclear)> loaded(
      PQexec(ascii.get(), std::string(sql::rules()).c_str()), PQclear);
  EXPECT_EQ(PQresultStatus(loaded.get()), PGRES_FATAL_ERROR);
  EXPECT_NE(std::string(PQresultErrorMessage(loaded.get()))
                .find("the book's rules need a database in UTF8, not SQL_ASCII"),
            std::string::npos)
      << PQresultErrorMessage(loaded.get());
}

// Each real's exact value, from its bits, and back to the same real;
// each double's exact value.
TEST_F(ServerRules, ExactValuesOfFloats) {
  std::vector<float> cases = {0.0f,    -0.0f,    min_subnormal, -min_subnormal, largest_subnormal(),
                              FLT_MIN, -FLT_MIN, 1.0f,          -1.0f,          0.1f,
                              0.01f,   1.5f,     16777215.0f,   16777216.0f,    12345.67f,
                              FLT_MAX, -FLT_MAX, inf,           -inf,           nan_value};
  std::mt19937_64 rng(1);
  for (int i = 0; i < 20000; ++i) cases.push_back(random_real(rng));
  const auto rows = server.rows(
      "pg_catalog.trim_scale(kastero_rules.exact(t.c1))::text,"
      " kastero_rules.to_real(kastero_rules.exact(t.c1))",
      {reals(cases)});
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const float f = cases[i];
    // The last bit of the smallest subnormal is 2^-149, whose decimal has 149 places, so 160
    // places write each float out in full and the comparison is exact.
    EXPECT_EQ(rows[i][0], exact_text(f, 160)) << show(f);
    // numeric has no -0: it comes back as 0.
    const float back = real_field(rows[i][1]);
    EXPECT_TRUE(same(back, f == 0 ? 0.0f : f)) << show(f) << " came back as " << show(back);
  }

  std::vector<double> wide = {0.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              0.1,
                              1.0 / 3,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
  // Random 64-bit patterns, which can be NaNs and infinities too. A double's last bit can be
  // 2^-1074, hence the 1080 places below.
  for (int i = 0; i < 3000; ++i) wide.push_back(std::bit_cast<double>(rng()));
  const auto exact_wide =
      server.rows("pg_catalog.trim_scale(kastero_rules.exact(t.c1))::text", {doubles(wide)});
  ASSERT_EQ(exact_wide.size(), wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i)
    EXPECT_EQ(exact_wide[i][0], exact_text(wide[i], 1080)) << std::hexfloat << wide[i];
}

// Decimal numbers rounded to each format as the C library reads them, to
// nearest with ties to even: to real with its subnormals and its overflow
// to infinity, to double, to long double.
TEST_F(ServerRules, RoundingToEachFormat) {
  // Whole numbers just past a format's precision: 16777217 is 2^24 + 1, a tie that goes to
  // 16777216 as a float, and 16777219 ties upward to 16777220. 9007199254740993 is 2^53 + 1, the
  // same tie for double, and 18446744073709551617 is 2^64 + 1, the same for a 64-bit significand.
  std::vector<std::string> numbers = {
      "0", "1", "-1", "0.1", "-0.1", "0.01", "1e-46", "-1e-46", "7e-46", "7.1e-46", "1.4e-45",
      "2.1e-45", "1.1754942e-38", "1.17549435e-38", "3.4028235e38",
      // 2^128 - 2^103, halfway from the largest real to 2^128, and just under
      "340282356779733661637539395458142568448", "340282356779733661637539395458142568447.9",
      "-340282356779733661637539395458142568448", "1e39", "-1e39", "16777217", "16777219",
      "9007199254740993", "18446744073709551617", "36893488147419103233"};
  std::mt19937_64 rng(2);
  // One to 40 digits, the first not zero, with the point behind it and an exponent of -60 to 45.
  // That runs past both ends of float, about 1.4e-45 and 3.4e38, while double and long double stay
  // in range, so for those two the sweep tests precision.
  for (int i = 0; i < 20000; ++i) {
    std::string digits;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int d = 0; d < count; ++d)
      digits += static_cast<char>('0' + (d == 0 ? 1 + rng() % 9 : rng() % 10));
    const int exponent = static_cast<int>(rng() % 106) - 60;
    std::string number = rng() % 2 ? "-" : "";
    number.append(digits, 0, 1)
        .append(".")
        .append(digits, 1)
        .append("e")
        .append(std::to_string(exponent));
    numbers.push_back(number);
  }
  const auto rows = server.rows(
      "pg_catalog.trim_scale(kastero_rules.round_float(t.c1::numeric))::text,"
      " pg_catalog.trim_scale(kastero_rules.round_double(t.c1::numeric))::text,"
      " pg_catalog.trim_scale(kastero_rules.round_extended(t.c1::numeric))::text,"
      " kastero_rules.to_real(t.c1::numeric)",
      {texts(numbers)});
  ASSERT_EQ(rows.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const char* n = numbers[i].c_str();
    // strtof, strtod and strtold read the same text straight into their formats, with one
    // rounding. Reading it as a double and narrowing that to float would round twice and could
    // miss the nearest float.
    EXPECT_EQ(rows[i][0], exact_text(std::strtof(n, nullptr), 400)) << n;
    EXPECT_EQ(rows[i][1], exact_text(std::strtod(n, nullptr), 400)) << n;
    EXPECT_EQ(rows[i][2], exact_text(std::strtold(n, nullptr), 400)) << n;
    const float r = real_field(rows[i][3]);
    // Here the sign of zero counts: for -1e-46 strtof gives -0, so to_real must give -0 as well,
    // although round_float, whose answer is numeric, says 0.
    EXPECT_TRUE(same(r, std::strtof(n, nullptr))) << n << " gave " << show(r);
  }
}

// Between two neighbours of a format: halfway goes to the even one, a
// little either side to the nearer.
TEST_F(ServerRules, RoundingHalfwayGoesToEven) {
  // bits counts the significand with its leading one, and the exponents are those of the smallest
  // and largest normal number: 24, -126 and 127 for float. next gives the neighbour further from
  // zero and even tells whether the last significand bit is 0; both are given values of the format
  // that are not negative.
  struct Format {
    int bits, min_exponent, max_exponent;
    std::function<long double(long double)> next;
    std::function<bool(long double)> even;
  };
  const Format single{24, -126, 127,
                      [](long double v) {
                        return static_cast<long double>(std::nextafter(static_cast<float>(v), inf));
                      },
                      [](long double v) { return bits_of(static_cast<float>(v)) % 2 == 0; }};
  const Format wide{
      53, -1022, 1023,
      [](long double v) {
        return static_cast<long double>(std::nextafter(static_cast<double>(v), HUGE_VAL));
      },
      [](long double v) { return std::bit_cast<uint64_t>(static_cast<double>(v)) % 2 == 0; }};
  const Format extended{64, -16382, 16383,
                        [](long double v) { return std::nextafter(v, HUGE_VALL); },
                        [](long double v) {
                          // No integer type matches the format's bytes, so the significand is
                          // brought out by arithmetic: frexp gives a fraction from 0.5 up to 1,
                          // and 2^64 times that is a whole 64-bit number. For 1 it is 2^63, which
                          // is even.
                          int e = 0;
                          const long double m = std::frexp(v, &e);
                          return v == 0 || static_cast<uint64_t>(std::ldexp(m, 64)) % 2 == 0;
                        }};
  struct Case {
    const Format* format;
    long double low;
  };
  // Each value is the lower of a pair. The table stops one short of FLT_MAX because the pair above
  // it would be FLT_MAX and infinity, which have no middle.
  std::vector<Case> cases = {
      {&single, 0},   {&single, min_subnormal},    {&single, largest_subnormal()},
      {&single, 1},   {&single, 16777216},         {&single, std::nextafter(FLT_MAX, 0.0f)},
      {&wide, 1},     {&wide, 9007199254740992.0}, {&wide, DBL_MIN},
      {&extended, 1}, {&extended, 0.01L},          {&extended, 18446744073709551616.0L}};
  std::mt19937_64 rng(3);
  for (int i = 0; i < 3000; ++i) {
    const long double v = std::ldexp(static_cast<long double>(rng() % 1000000 + 1),
                                     static_cast<int>(rng() % 160) - 100);
    const Format* f = i % 3 == 0 ? &single : i % 3 == 1 ? &wide : &extended;
    cases.push_back({f, f == &single ? static_cast<float>(v)
                        : f == &wide ? static_cast<double>(v)
                                     : v});
  }
  std::vector<std::string> lows, highs;
  std::vector<int32_t> bits, mins, maxes;
  std::vector<long double> low_values, high_values;
  for (const Case& c : cases) {
    for (const int sign : {1, -1}) {
      // Low and high go by size, not by order: in the negative pair high is the one further from
      // zero, so high minus low is negative and the step below still points at high.
      const long double lo = sign * c.low, hi = sign * c.format->next(c.low);
      lows.push_back(exact_text(lo, 1100));
      highs.push_back(exact_text(hi, 1100));
      low_values.push_back(lo);
      high_values.push_back(hi);
      bits.push_back(c.format->bits);
      mins.push_back(c.format->min_exponent);
      maxes.push_back(c.format->max_exponent);
    }
  }
  // The halfway point and the small step are formed in numeric, which has no binary rounding. The
  // sum of two neighbours is halved with * 0.5, which is exact, where a numeric division would
  // have to choose a number of digits.
  const std::string middle = "(t.c1::numeric + t.c2::numeric) * 0.5";
  const std::string step = "(t.c2::numeric - t.c1::numeric) * 0.00000095367431640625";  // 2^-20
  const std::string round = "pg_catalog.trim_scale(kastero_rules.round_binary(";
  const std::string format = ", t.c3, t.c4, t.c5))::text";
  const auto rows = server.rows(round + middle + format + ", " + round + middle + " + " + step +
                                    format + ", " + round + middle + " - " + step + format,
                                {texts(lows), texts(highs), ints(bits), ints(mins), ints(maxes)});
  ASSERT_EQ(rows.size(), lows.size());
  for (std::size_t i = 0; i < lows.size(); ++i) {
    // bits identifies the format again, as the rows no longer hold a pointer to it. even is asked
    // on the absolute value, so that one test of the last bit serves both signs.
    const Format& f = bits[i] == 24 ? single : bits[i] == 53 ? wide : extended;
    const bool low_is_even = f.even(std::fabs(low_values[i]));
    const std::string where = lows[i] + " .. " + highs[i] + " to " + std::to_string(bits[i]);
    EXPECT_EQ(rows[i][0], low_is_even ? lows[i] : highs[i]) << "halfway between " << where;
    EXPECT_EQ(rows[i][1], highs[i]) << "past halfway between " << where;
    EXPECT_EQ(rows[i][2], lows[i]) << "short of halfway between " << where;
  }
}

struct Dates {
  int32_t sd, sm, sy, ed, em, ey;
  Date start() const { return {.day = sd, .month = sm, .year = sy}; }
  Date end() const { return {.day = ed, .month = em, .year = ey}; }
};

std::string show(const Dates& d) {
  return std::to_string(d.sd) + "/" + std::to_string(d.sm) + "/" + std::to_string(d.sy) + " to " +
         std::to_string(d.ed) + "/" + std::to_string(d.em) + "/" + std::to_string(d.ey);
}

// The six columns follow the order the rules take them in, day, month and year of the start and
// then of the end, as t.c1 to t.c6. A column added after them becomes t.c7.
std::vector<Column> date_columns(const std::vector<Dates>& dates) {
  std::vector<int32_t> f[6];
  for (const Dates& d : dates) {
    f[0].push_back(d.sd);
    f[1].push_back(d.sm);
    f[2].push_back(d.sy);
    f[3].push_back(d.ed);
    f[4].push_back(d.em);
    f[5].push_back(d.ey);
  }
  std::vector<Column> c;
  for (const auto& values : f) c.push_back(ints(values));
  return c;
}

// Days and periods on the calendar whose February has 28 days, and the
// interest on them: the table's edges, then random dates, some of them
// no dates at all.
TEST_F(ServerRules, DaysAndPeriods) {
  // 1 January to 30 and to 31 January are 29 and 30 days, the two sides of a 30-day period. The
  // two pairs from year 0 lie on either side of 32 bits: 5883516 years of 365 days and 30 days
  // more are 2147483370, which fits, and 5883517 years are 2147483705, which does not.
  std::vector<Dates> cases = {{1, 1, 1997, 1, 1, 1997},
                              {1, 1, 1997, 30, 1, 1997},
                              {1, 1, 1997, 31, 1, 1997},
                              {1, 1, 1997, 1, 2, 1997},
                              {1, 1, 1997, 2, 3, 1997},
                              {28, 2, 1997, 1, 3, 1997},
                              {1, 2, 1996, 29, 2, 1996},
                              {29, 1, 1996, 29, 2, 1996},
                              {29, 2, 1996, 29, 3, 1996},
                              {30, 2, 1997, 1, 3, 1997},
                              {31, 4, 1997, 1, 5, 1997},
                              {31, 4, 1997, 31, 5, 1997},
                              {1, 4, 1997, 31, 4, 1997},
                              {31, 12, 1997, 1, 1, 1998},
                              {31, 1, 1997, 2, 3, 1997},
                              {2, 1, 1997, 1, 1, 1997},
                              {1, 2, 1997, 31, 1, 1997},
                              {1, 1, 1998, 31, 12, 1997},
                              {31, 3, 1997, 30, 3, 1997},
                              {1, 0, 1997, 1, 1, 1998},
                              {1, 13, 1997, 1, 1, 1998},
                              {0, 1, 1997, 1, 1, 1998},
                              {32, 1, 1997, 1, 1, 1998},
                              {1, 1, 1997, 1, 0, 1998},
                              {1, 1, 1997, 1, 13, 1998},
                              {1, 1, 1997, 0, 1, 1998},
                              {1, 1, 1997, 32, 1, 1998},
                              {-1, 1, 1997, 1, 1, 1998},
                              {0, 0, 0, 0, 0, 0},
                              {32, 13, 1997, 32, 13, 1997},
                              {1, 1, 1, 31, 12, 9999},
                              {1, 1, -5000000, 1, 1, 5000000},
                              {1, 1, int32_min, 1, 1, int32_max},
                              {31, 12, int32_max, 1, 1, int32_min},
                              {1, 1, 0, 31, 1, 5883516},
                              {1, 1, 0, 1, 1, 5883517},
                              {15, 6, 2000, 14, 7, 2000},
                              {15, 6, 2000, 15, 7, 2000},
                              {28, 2, 1997, 30, 3, 1997}};
  std::mt19937_64 rng(4);
  // About one year in eight is any 32-bit value, to reach spans too long for 32 bits; the rest lie
  // in 1980 to 2039, so ordinary spans are well covered.
  auto year = [&] {
    return rng() % 8 == 0 ? static_cast<int32_t>(rng()) : 1980 + static_cast<int32_t>(rng() % 60);
  };
  for (int i = 0; i < 30000; ++i) {
    auto day = [&] { return static_cast<int32_t>(rng() % 35) - 1; };
    auto month = [&] { return static_cast<int32_t>(rng() % 16) - 1; };
    Dates d{day(), month(), year(), day(), month(), year()};
    if (i % 4 == 0) d.ey = d.sy;
    cases.push_back(d);
  }
  std::vector<float> balances;
  // Every other balance is 1000, which earns 20 a period, so a wrong count of periods shows as a
  // wrong multiple of 20.
  for (std::size_t i = 0; i < cases.size(); ++i)
    balances.push_back(i % 2 ? 1000.0f : random_real(rng));
  std::vector<Column> columns = date_columns(cases);
  columns.push_back(reals(balances));
  const auto rows = server.rows(
      "kastero_rules.days_between(t.c1, t.c2, t.c3, t.c4, t.c5, t.c6),"
      " kastero_rules.interest_periods(t.c1, t.c2, t.c3, t.c4, t.c5, t.c6),"
      " kastero_rules.interest(t.c7, t.c1, t.c2, t.c3, t.c4, t.c5, t.c6)",
      columns);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Dates& d = cases[i];
    EXPECT_EQ(int_field(rows[i][0]), days_between(d.start(), d.end())) << show(d);
    EXPECT_EQ(int_field(rows[i][1]), interest_periods(d.start(), d.end())) << show(d);
    const float expected = interest_between(d.start(), d.end(), balances[i]);
    EXPECT_TRUE(same(real_field(rows[i][2]), expected))
        << show(d) << " on " << show(balances[i]) << ": " << show(real_field(rows[i][2])) << " for "
        << show(expected);
  }
}

// The bit length of a whole number, and how it lies against the halfway
// point between the two 64-bit values around it: 0 on it, -1 or 1 one
// unit of its last bit short or past; nothing otherwise.
int bit_length(u128 x) {
  // __builtin_clzll is undefined for 0, hence the test of each half before it is used. 2^64 has
  // high 1 and low 0: 128 - 63 = 65 bits.
  const auto high = static_cast<uint64_t>(x >> 64), low = static_cast<uint64_t>(x);
  return high != 0 ? 128 - __builtin_clzll(high) : low != 0 ? 64 - __builtin_clzll(low) : 0;
}
std::optional<int> off_halfway(u128 p) {
  // dropped is the number of bits beyond 64 that a long double has to round away. For p = 2^65 + 2
  // it is 2, half is 2, and the low bits are 2, so the answer is 0; 2^65 + 1 gives -1 and 2^65 + 3
  // gives 1. A product of 64 bits or fewer is exact and has no answer.
  const int dropped = bit_length(p) - 64;
  if (dropped <= 0) return std::nullopt;
  const u128 low = p & ((u128{1} << dropped) - 1), half = u128{1} << (dropped - 1);
  if (low == half) return 0;
  if (low + 1 == half) return -1;
  if (low == half + 1) return 1;
  return std::nullopt;
}

// The long double the rule forms before its rounding to float, and the
// 64 bits of its first product, balance * 2 * 0.01L.
long double interest_in_long_double(float balance, int32_t periods) {
  // The order of the products is part of the rule: doubling is exact, 0.01L rounds to 64 bits, and
  // the count rounds once more. Multiplying the factors together first, or working in double,
  // would round elsewhere and could change the last bits.
  long double x = balance;
  x *= static_cast<long double>(2.0f);
  x *= 0.01L;
  x *= static_cast<long double>(periods);
  return x;
}
uint64_t first_product(float balance) {
  // A count of 1 leaves the product as it was. frexp and ldexp scale it to a whole number of 64
  // bits, so that its product with a count can be formed exactly for off_halfway; the power of two
  // taken away does not move a halfway point.
  int e = 0;
  return static_cast<uint64_t>(std::ldexp(std::frexp(interest_in_long_double(balance, 1), &e), 64));
}

// The interest for a number of periods, and the long double it is formed
// in: every kind of balance against every kind of count, the products
// that lie exactly halfway between two long doubles or one unit off, and
// a random sweep.
TEST_F(ServerRules, InterestForPeriods) {
  const std::vector<float> balances = {0.0f,
                                       -0.0f,
                                       min_subnormal,
                                       -min_subnormal,
                                       largest_subnormal(),
                                       FLT_MIN,
                                       0.01f,
                                       0.5f,
                                       1.0f,
                                       100.0f,
                                       1000.0f,
                                       12345.67f,
                                       -250.75f,
                                       1e6f,
                                       16777216.0f,
                                       1e30f,
                                       std::ldexp(1.0f, 127),
                                       FLT_MAX,
                                       -FLT_MAX,
                                       inf,
                                       -inf,
                                       nan_value};
  // 2^127 * 0.02 * 100 is 2^128 in long double: infinity as a float.
  const std::vector<int32_t> counts = {0,        1,         2,   3,    7,        29,
                                       30,       50,        100, 1000, 123456,   1000000,
                                       10000000, int32_max, -1,  -30,  int32_min};
  std::vector<float> b;
  std::vector<int32_t> n;
  for (const float balance : balances) {
    for (const int32_t count : counts) {
      b.push_back(balance);
      n.push_back(count);
    }
  }

  // Just under 2^128 in long double, within half a float's step: infinity.
  // 8924051 * 94 = 50 * 2^24 - 6.
  for (const float sign : {1.0f, -1.0f}) {
    // 8924051 * 2^104 * 0.02 * 94 is 2^128 - 0.12 * 2^104. Floats near the top lie 2^104 apart and
    // the rounding to infinity starts half a step below 2^128, so this value is past it.
    b.push_back(sign * std::ldexp(8924051.0f, 104));
    n.push_back(94);
    // 8559804 * 98 is 50 * 2^24 - 8, or 0.16 of a step below 2^128. Here the sign is on the count,
    // so a negative count must reach -infinity too.
    b.push_back(std::ldexp(8559804.0f, 104));
    n.push_back(static_cast<int32_t>(sign) * 98);
  }

  // * 0.01L exactly halfway or one unit off, over every significand.
  constexpr uint64_t hundredth_odd = 5902958103587056517;  // 0.01L = 2 * this * 2^-71
  // The first index is 1 for normal floats and 0 for subnormal ones; the second is off_halfway's
  // answer moved up by one, so 0 is short, 1 halfway and 2 past.
  int found[2][3] = {};
  // m runs through the 24-bit significands; those below 2^23 stand for subnormals. The product is
  // exact in u128, with at most 24 + 63 bits, and the powers of two left out of it move the point
  // but not the bits.
  for (uint32_t m = 1; m < (1u << 24); ++m) {
    const std::optional<int> off = off_halfway(u128{m} * hundredth_odd);
    if (!off) continue;
    const bool normal = m >= (1u << 23);
    int& seen = found[normal][*off + 1];
    if (seen >= 4) continue;
    ++seen;
    // A subnormal as it is; a normal one as money-sized, and tiny.
    const float balance = normal ? std::ldexp(static_cast<float>(m), -14) : from_bits(m);
    for (const int32_t count : {1, 7, 1000}) {
      b.push_back(balance);
      n.push_back(count);
    }
    // m * 2^-140 is at least 2^-117, still a normal float, so the balance is exact while its
    // interest comes close to float's lower end.
    if (normal) {
      b.push_back(std::ldexp(static_cast<float>(m), -140));
      n.push_back(1);
    }
  }
  // A search that finds nothing would leave these cases out without a sign, so each of the six
  // kinds must have been seen.
  for (const auto& kind : found) {
    for (const int seen : kind) EXPECT_GT(seen, 0) << "no product halfway or one unit off";
  }
  // * periods exactly halfway or one unit off, for counts of each size.
  int found_by_count[3] = {};
  for (const float balance : {1000.0f, 12345.67f, 0.01f, 77777.77f}) {
    const uint64_t product = first_product(balance);
    // Counts of exactly that many bits: 5 runs from 16 to 31. From each size one count is taken
    // for each of the three positions, where there is one, and the inner loop ends once the three
    // are found.
    for (const int bits : {1, 2, 3, 5, 8, 12, 16, 18}) {
      int wanted[3] = {1, 1, 1};
      for (uint32_t count = 1u << (bits - 1); count < (1u << bits); ++count) {
        const std::optional<int> off = off_halfway(u128{product} * count);
        if (!off || wanted[*off + 1] == 0) continue;
        --wanted[*off + 1];
        ++found_by_count[*off + 1];
        b.push_back(balance);
        n.push_back(static_cast<int32_t>(count));
        if (wanted[0] + wanted[1] + wanted[2] == 0) break;
      }
    }
  }
  for (const int seen : found_by_count) EXPECT_GT(seen, 0) << "no count halfway or one unit off";

  std::mt19937_64 rng(5);
  for (int i = 0; i < 30000; ++i) {
    b.push_back(random_real(rng));
    n.push_back(random_periods(rng));
  }
  // The long double is compared as well as the float, because the rounding to 24 bits can hide an
  // error in the lower bits of the 64. Both columns come from one statement, so they belong to the
  // same inputs.
  const auto rows = server.rows(
      "kastero_rules.interest_for_periods(t.c1, t.c2),"
      " pg_catalog.trim_scale(kastero_rules.interest_in_long_double(t.c1, t.c2))::text",
      {reals(b), ints(n)});
  ASSERT_EQ(rows.size(), b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    const float expected = interest_for_periods(b[i], n[i]);
    const float got = real_field(rows[i][0]);
    EXPECT_TRUE(same(got, expected))
        << show(b[i]) << " for " << n[i] << " periods: " << show(got) << " for " << show(expected);
    EXPECT_EQ(rows[i][1], exact_text(interest_in_long_double(b[i], n[i]), 400))
        << show(b[i]) << " for " << n[i] << " periods, in long double";
  }
}

// The balance a transaction leaves: the signs of zero, sums whose
// rounding in double decides the real, overflow to infinity and beyond,
// and a random sweep.
TEST_F(ServerRules, BalanceAfter) {
  struct Case {
    float last;
    char kind;
    float amount, interest;
  };
  // big is half the gap between FLT_MAX and 2^128. A double near 2^24 has steps of 2^-28, so an
  // interest of 2^-28 survives the sum with 2^24 + 1 and tips the float up to 16777218, while
  // 2^-29 is a tie that falls back to 2^24 + 1 and then to 16777216.
  const float two24 = 16777216.0f, big = std::ldexp(1.0f, 103);
  std::vector<Case> cases = {
      {0, 'D', 0, 0},
      {-0.0f, 'D', -0.0f, -0.0f},  // -0 all along
      {-0.0f, 'D', -0.0f, 0},
      {-0.0f, 'W', 0, -0.0f},  // -0 - 0 is -0
      {-0.0f, 'W', -0.0f, -0.0f},
      {1, 'W', 1, -0.0f},  // an exact 0 is +0
      {5, 'D', -5, 0},
      {100, 'W', 50.5f, 1.25f},
      {0.1f, 'D', 0.2f, 0.3f},
      // 2^24 + 1 is exact in double; the tiny interest is lost there, so
      // the real rounds to even, down.
      {two24, 'D', 1, std::ldexp(1.0f, -40)},
      {two24, 'D', 1, std::ldexp(1.0f, -28)},
      {two24, 'D', 1, std::ldexp(1.0f, -29)},
      {two24, 'D', 3, std::ldexp(-1.0f, -40)},
      {std::ldexp(1.0f, 30), 'D', std::ldexp(1.0f, -23), std::ldexp(1.0f, -23)},
      {1e30f, 'D', 1, 1e-30f},
      {min_subnormal, 'D', min_subnormal, 0},
      {min_subnormal, 'W', min_subnormal, -0.0f},
      {largest_subnormal(), 'D', min_subnormal, 0},
      {FLT_MAX, 'D', big, 0},  // 2^128 - 2^103: halfway to 2^128, so infinity
      {FLT_MAX, 'D', big / 2, 0},
      {FLT_MAX, 'D', big, -min_subnormal},
      {-FLT_MAX, 'W', big, 0},
      {FLT_MAX, 'D', FLT_MAX, -FLT_MAX},
      {FLT_MAX, 'D', FLT_MAX, 0},
      {inf, 'D', 1, 0},
      {inf, 'W', inf, 0},  // NaN
      {-inf, 'D', 5, inf},
      {nan_value, 'D', 1, 0},
      {1, 'D', nan_value, 0},
      {100, 'd', 1, 0},  // not 'D': taken out
      {100, '\0', 1, 0},
      {100, 'X', 1, 2},
  };
  std::mt19937_64 rng(6);
  for (int i = 0; i < 30000; ++i) {
    Case c{random_real(rng), "DW\0Z"[rng() % 4], random_real(rng), random_real(rng)};
    if (i % 3 == 0) {
      // Terms far apart, where the double's rounding shows.
      c.amount = std::ldexp(c.last, -static_cast<int>(rng() % 40));
      // Against the 53 bits of a double, an interest 25 to 64 binary places below last is
      // sometimes kept whole, sometimes rounded and sometimes lost, which can decide a float that
      // the amount has brought near a tie.
      c.interest = std::ldexp(c.last, -static_cast<int>(25 + rng() % 40));
    }
    cases.push_back(c);
  }
  std::vector<float> last, amount, interest;
  std::vector<std::string> kind;
  for (const Case& c : cases) {
    last.push_back(c.last);
    kind.emplace_back(1, c.kind);
    amount.push_back(c.amount);
    interest.push_back(c.interest);
  }
  // The kind as the entry's byte, and as a text (where a NUL cannot be).
  const auto rows = server.rows(
      "kastero_rules.balance_after(t.c1, t.c2, t.c3, t.c4),"
      " kastero_rules.balance_after(t.c1, pg_catalog.convert_from(pg_catalog.rtrim(t.c2,"
      " pg_catalog.decode('00', 'hex')), 'LATIN1'), t.c3, t.c4)",
      {reals(last), byteas(kind), reals(amount), reals(interest)});
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const float expected = balance_after(c.last, c.kind, c.amount, c.interest);
    const std::string inputs = show(c.last) + " " + std::string(1, c.kind) + " " + show(c.amount) +
                               " + " + show(c.interest);
    EXPECT_TRUE(same(real_field(rows[i][0]), expected))
        << inputs << ": " << show(real_field(rows[i][0])) << " for " << show(expected);
    // For a NUL the rtrim leaves an empty text, which must be taken out of the balance like the
    // byte itself. LATIN1 gives a character for each byte, so no kind is refused by the
    // conversion.
    EXPECT_TRUE(same(real_field(rows[i][1]), expected)) << inputs << ", the kind as text";
  }
}

// A real as the trail writes it: whole values plainly, others in %.9g's
// nine digits, ties to even on the exact value, at each change of form.
TEST_F(ServerRules, TrailNumbers) {
  std::vector<float> cases = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.5f, 0.1f, 0.3f, 1e-4f,
                              std::nextafter(1e-4f, 0.0f), 1e-5f, 0.000123f, 123456.789f,
                              99999.9999f, 8388607.5f, 16777216.0f, 16777217.0f,
                              // ten digits ending in 5: ties at the ninth
                              1234567.125f, 1234567.375f, 1234567.625f, 1234567.875f,
                              // whole under 1e15f plainly, from it on in %.9g
                              1e15f, std::nextafter(1e15f, 0.0f), -1e15f, 1e16f, 4294967296.0f,
                              min_subnormal, -min_subnormal, largest_subnormal(), FLT_MIN, FLT_MAX,
                              -FLT_MAX, inf, -inf, nan_value, -nan_value};
  std::mt19937_64 rng(7);
  // The whole part stays at seven digits, 1000000 to 8388607, so nine digits leave two after the
  // point. 1234567.125 then lies exactly between 1234567.12 and 1234567.13 and goes to the even
  // 1234567.12.
  for (int i = 0; i < 30000; ++i) {
    if (i % 4 == 0) {
      // Eighths of millions: a tie at the ninth digit in every other one.
      cases.push_back(static_cast<float>(1000000 + rng() % 7388608) +
                      0.125f * static_cast<float>(rng() % 8));
    } else {
      cases.push_back(random_real(rng));
    }
  }
  const auto rows = server.rows("kastero_rules.json_single(t.c1)", {reals(cases)});
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(rows[i][0], json::single(cases[i])) << show(cases[i]);
}

// Stored texts as the trail quotes them: every byte value alone and all
// of them together, random fields with NULs in them, and quoted() of any
// UTF-8.
TEST_F(ServerRules, TrailTexts) {
  std::vector<std::string> bytes;
  for (int b = 0; b < 256; ++b) bytes.emplace_back(1, static_cast<char>(b));
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  bytes.push_back(every);
  // every begins with the NUL, so a field read from it ends at once; without that first byte the
  // other 255 values stand ahead of any NUL.
  bytes.push_back(every.substr(1));
  bytes.emplace_back();
  bytes.push_back("ASHA \"RANI\" \\ BOSE");
  std::mt19937_64 rng(8);
  for (int i = 0; i < 5000; ++i) bytes.push_back(random_bytes(rng, rng() % 70));
  const auto rows = server.rows(
      "kastero_rules.text_json(t.c1), kastero_rules.field_json(t.c1),"
      " kastero_rules.cp437_utf8(t.c1), kastero_rules.field_text(t.c1)",
      {byteas(bytes)});
  ASSERT_EQ(rows.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::string& b = bytes[i];
    const std::string field = load_text(b.data(), b.size());
    EXPECT_EQ(rows[i][0], json::quoted(cp437_to_utf8(b))) << hex(b);
    EXPECT_EQ(rows[i][1], json::quoted(cp437_to_utf8(field))) << hex(b);
    EXPECT_EQ(rows[i][2], cp437_to_utf8(b)) << hex(b);
    EXPECT_EQ(rows[i][3], field) << hex(b);
  }

  // quoted() of UTF-8 of every kind: control codes, the two that are
  // escaped, and characters of two, three and four bytes, C1 controls too.
  const std::vector<std::string> pieces = {
      "A",  " ", "\"",     "\\",     "\x01",   "\x1f",   "\x7f",       "\t",
      "\n", "/", "\u00e9", "\u0085", "\u2502", "\u20ac", "\U0001D11E", "z"};
  std::vector<std::string> utf8 = {"", "plain"};
  for (int c = 1; c < 128; ++c) utf8.emplace_back(1, static_cast<char>(c));
  for (int i = 0; i < 5000; ++i) {
    std::string t;
    for (std::size_t n = rng() % 20; n > 0; --n) t += pieces[rng() % pieces.size()];
    utf8.push_back(t);
  }
  const auto quoted = server.rows("kastero_rules.quoted(t.c1)", {texts(utf8)});
  ASSERT_EQ(quoted.size(), utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i)
    EXPECT_EQ(quoted[i][0], json::quoted(utf8[i])) << hex(utf8[i]);
}

// The trail's own texts, cut from lines it writes: a record as "before",
// an entry in "entries", a date as "date".
std::string between(const std::string& line, const std::string& from, const std::string& to) {
  // The opening marker is looked for from the front and the closing one from the back, so a stored
  // text that happens to contain the closing words does not end the cut early. <cut> is no JSON,
  // so a marker that is not found makes the comparison fail and shows why.
  const std::size_t a = line.find(from);
  const std::size_t b = line.rfind(to);
  if (a == std::string::npos || b == std::string::npos || b < a + from.size()) return "<cut>";
  return line.substr(a + from.size(), b - a - from.size());
}
std::string trail_record_json(const AccountRecord& r) {
  // The record is read out of a whole line: with no after and no entries, the text behind it is
  // fixed, and that fixed text is the closing marker. The counter, the number and the trail's end
  // lie outside the cut, so empty ones do.
  const AuditEvent e{.change = Change::modify, .account = r.account_no, .before = r};
  return between(audit_line(e, Counter{}, 0, TrailEnd{}),
                 "\"before\":", ",\"after\":null,\"entries\":[]");
}
std::string trail_entry_json(const LedgerEntry& entry) {
  const AuditEvent e{
      .change = Change::transaction, .account = entry.account_no, .entries = {entry}};
  return between(audit_line(e, Counter{}, 0, TrailEnd{}),
                 "\"before\":null,\"after\":null,\"entries\":[", "],\"previous\":\"");
}
std::string trail_date_json(const Date& d) {
  const AuditEvent e{.change = Change::modify, .date = d};
  return between(audit_line(e, Counter{}, 0, TrailEnd{}), "\"date\":", ",\"operator\":");
}

std::string file_bytes(const AccountRecord& r) {
  unsigned char out[AccountRecord::size];
  encode(r, out);
  return hex(out, sizeof out);
}
std::string file_bytes(const LedgerEntry& e) {
  unsigned char out[LedgerEntry::size];
  encode(e, out);
  return hex(out, sizeof out);
}

int32_t random_number(std::mt19937_64& rng) {
  // About a quarter of the numbers are any 32 bits, a quarter the two extremes, and half lie from
  // -5 to 34, where days and months fall on both sides of their limits.
  switch (rng() % 4) {
    case 0:
      return static_cast<int32_t>(rng());
    case 1:
      return rng() % 2 ? int32_max : int32_min;
    default:
      return static_cast<int32_t>(rng() % 40) - 5;
  }
}

AccountRecord random_account(std::mt19937_64& rng) {
  AccountRecord r;
  r.account_no = random_number(rng);
  const std::string name = random_bytes(rng, AccountRecord::name_width);
  const std::string address = random_bytes(rng, AccountRecord::address_width);
  // The full width is copied, with whatever bytes stand behind a NUL, and the alignment bytes are
  // random as well, because the byte comparison later covers what no text shows.
  std::memcpy(r.holder_name, name.data(), name.size());
  std::memcpy(r.holder_address, address.data(), address.size());
  r.alignment[0] = static_cast<unsigned char>(rng());
  r.alignment[1] = static_cast<unsigned char>(rng());
  r.balance = random_real(rng);
  return r;
}

LedgerEntry random_entry(std::mt19937_64& rng) {
  LedgerEntry e;
  e.account_no = random_number(rng);
  const std::string particular = random_bytes(rng, LedgerEntry::particular_width);
  std::memcpy(e.particular, particular.data(), particular.size());
  e.day = random_number(rng);
  e.month = random_number(rng);
  e.year = random_number(rng);
  // The string's five characters include the NUL and two bytes that are no letters, so the kind is
  // tested as a raw byte.
  e.kind = "DW\0\x7f\xdb"[rng() % 5];
  for (unsigned char& a : e.alignment) a = static_cast<unsigned char>(rng());
  e.interest = random_real(rng);
  e.amount = random_real(rng);
  e.balance = random_real(rng);
  return e;
}

std::vector<Column> account_columns(const std::vector<AccountRecord>& records) {
  // The order is the argument order of account_bytes and record_json: number, name, address,
  // alignment, balance, as t.c1 to t.c5. sizeof takes the whole field, where a C string would stop
  // at the first NUL.
  std::vector<int32_t> numbers;
  std::vector<std::string> names, addresses, alignments;
  std::vector<float> balances;
  for (const AccountRecord& r : records) {
    numbers.push_back(r.account_no);
    names.emplace_back(r.holder_name, sizeof r.holder_name);
    addresses.emplace_back(r.holder_address, sizeof r.holder_address);
    alignments.emplace_back(reinterpret_cast<const char*>(r.alignment), sizeof r.alignment);
    balances.push_back(r.balance);
  }
  return {ints(numbers), byteas(names), byteas(addresses), byteas(alignments), reals(balances)};
}

std::vector<Column> entry_columns(const std::vector<LedgerEntry>& entries) {
  std::vector<int32_t> numbers, days, months, years;
  std::vector<std::string> particulars, kinds, alignments;
  std::vector<float> interests, amounts, balances;
  for (const LedgerEntry& e : entries) {
    numbers.push_back(e.account_no);
    particulars.emplace_back(e.particular, sizeof e.particular);
    days.push_back(e.day);
    months.push_back(e.month);
    years.push_back(e.year);
    kinds.emplace_back(1, e.kind);
    alignments.emplace_back(reinterpret_cast<const char*>(e.alignment), sizeof e.alignment);
    interests.push_back(e.interest);
    amounts.push_back(e.amount);
    balances.push_back(e.balance);
  }
  return {ints(numbers), byteas(particulars), ints(days),       ints(months),   ints(years),
          byteas(kinds), byteas(alignments),  reals(interests), reals(amounts), reals(balances)};
}

// Both records to the byte as the files hold them, and as the trail
// writes them: every byte of the fields, NaN's bits among them, kept.
TEST_F(ServerRules, RecordsAndTheirTrailTexts) {
  std::mt19937_64 rng(9);
  std::vector<AccountRecord> accounts = {make_account(1, "ASHA", "1 MAIN ROAD", 500),
                                         make_account(int32_max, "", "", -0.0f)};
  accounts.push_back(accounts[0]);
  accounts.back().balance = from_bits(0x7fa01234);  // a NaN with bits of its own
  for (int i = 0; i < 5000; ++i) accounts.push_back(random_account(rng));
  const std::string account = "t.c1, t.c2, t.c3, t.c4, t.c5";
  const auto a = server.rows("pg_catalog.encode(kastero_rules.account_bytes(" + account +
                                 "), 'hex'), kastero_rules.record_json(" + account + ")",
                             account_columns(accounts));
  ASSERT_EQ(a.size(), accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(a[i][0], file_bytes(accounts[i]));
    EXPECT_EQ(a[i][1], trail_record_json(accounts[i]));
  }

  std::vector<LedgerEntry> entries = {
      make_entry(1, Date{.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 500, 500),
      make_entry(-3, Date{.day = 0, .month = 13, .year = -1}, '\0', "", -0.0f, inf, nan_value)};
  for (int i = 0; i < 5000; ++i) entries.push_back(random_entry(rng));
  const std::string entry = "t.c1, t.c2, t.c3, t.c4, t.c5, t.c6, t.c7, t.c8, t.c9, t.c10";
  const auto e = server.rows("pg_catalog.encode(kastero_rules.entry_bytes(" + entry +
                                 "), 'hex'), kastero_rules.entry_json(" + entry +
                                 "), kastero_rules.date_json(t.c3, t.c4, t.c5)",
                             entry_columns(entries));
  ASSERT_EQ(e.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(e[i][0], file_bytes(entries[i]));
    EXPECT_EQ(e[i][1], trail_entry_json(entries[i]));
    EXPECT_EQ(e[i][2], trail_date_json(entries[i].date()));
  }

  // Fields of the wrong width are refused, not written short.
  EXPECT_NE(server.run("SELECT kastero_rules.account_bytes(1, pg_catalog.decode('41', 'hex'),"
                       " pg_catalog.decode(pg_catalog.repeat('00', 60), 'hex'),"
                       " pg_catalog.decode('0000', 'hex'), 1)"),
            "");
}

// New records and new texts over old ones, with the counter's cuts: at
// the first NUL, and one byte short of the field for the NUL that ends it.
TEST_F(ServerRules, NewRecordsCutTheirTexts) {
  const std::vector<std::string> texts_cut = {"",
                                              "A",
                                              "ASHA RANI",
                                              std::string(28, 'N'),
                                              std::string(29, 'N'),
                                              std::string(30, 'N'),
                                              std::string(59, 'A'),
                                              std::string(60, 'A'),
                                              std::string(100, 'X'),
                                              std::string("AB\0CD", 5),
                                              std::string("\0ABC", 4),
                                              "\xc7\x80\xdb\xff",
                                              "INITIAL",
                                              std::string(11, 'P'),
                                              std::string(12, 'P'),
                                              std::string(13, 'P')};
  std::mt19937_64 rng(10);
  std::vector<AccountRecord> made, renamed, old;
  std::vector<LedgerEntry> entries;
  std::vector<std::string> names, addresses, kinds;
  std::vector<float> interests, amounts;
  // The 16 texts are paired as name and address, 256 pairs, and the name serves as the entry's
  // particular too, so lengths around one field's limit are also tried on the others.
  for (const std::string& name : texts_cut) {
    for (const std::string& address : texts_cut) {
      names.push_back(name);
      addresses.push_back(address);
      const AccountRecord before = random_account(rng);
      old.push_back(before);
      made.push_back(make_account(before.account_no, name, address, before.balance));
      renamed.push_back(before);
      // Works on a copy of a record full of random bytes, so what the change leaves of the old
      // text behind the new one has to match as well.
      set_name_address(renamed.back(), name, address);
      const char kind = "DW"[rng() % 2];
      kinds.emplace_back(1, kind);
      interests.push_back(random_real(rng));
      amounts.push_back(random_real(rng));
      entries.push_back(make_entry(before.account_no, Date{.day = 2, .month = 3, .year = 1997},
                                   kind, name, interests.back(), amounts.back(), before.balance));
    }
  }
  // The old record is t.c1 to t.c5; then come names as c6, addresses c7, kinds c8, interests c9
  // and amounts c10. The lateral calls below use these numbers, so a column put in between would
  // shift them.
  std::vector<Column> columns = account_columns(old);
  columns.push_back(byteas(names));
  columns.push_back(byteas(addresses));
  columns.push_back(byteas(kinds));
  columns.push_back(reals(interests));
  columns.push_back(reals(amounts));
  const auto bytes_of = [](const std::string& r) {
    return "pg_catalog.encode(kastero_rules.account_bytes(" + r + ".account_no, " + r +
           ".holder_name, " + r + ".holder_address, " + r + ".alignment, " + r +
           ".balance), 'hex')";
  };
  const auto rows = server.rows(
      bytes_of("m") + ", " + bytes_of("s") +
          ", pg_catalog.encode(kastero_rules.entry_bytes(e.account_no, e.particular,"
          " e.entry_day, e.entry_month, e.entry_year, e.kind, e.alignment, e.interest,"
          " e.amount, e.balance), 'hex')",
      columns,
      "kastero_rules.make_account(t.c1, t.c6, t.c7, t.c5) AS m,"
      " LATERAL kastero_rules.set_name_address(t.c1, t.c2, t.c3, t.c4, t.c5, t.c6, t.c7) AS s,"
      " LATERAL kastero_rules.make_entry(t.c1, 2, 3, 1997, t.c8, t.c6, t.c9, t.c10, t.c5) AS e");
  ASSERT_EQ(rows.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    const std::string cut = hex(names[i]) + " / " + hex(addresses[i]);
    EXPECT_EQ(rows[i][0], file_bytes(made[i])) << cut;
    EXPECT_EQ(rows[i][1], file_bytes(renamed[i])) << cut;
    EXPECT_EQ(rows[i][2], file_bytes(entries[i])) << cut;
  }
}

// A caller whose search_path puts look-alike operators and functions
// first changes no answer: each rule names its own.
TEST_F(ServerRules, NoCallersSearchPathChangesAnAnswer) {
  // The look-alike arithmetic gives back its left operand and the look-alike comparisons say true,
  // both valid answers of the right type. A rule that picked one up could therefore go on without
  // an error and show a wrong value.
  ASSERT_EQ(server.run(R"sql(
    CREATE SCHEMA IF NOT EXISTS lookalike;
    DO $$
    DECLARE
      t text;
      op text;
    BEGIN
      FOREACH t IN ARRAY ARRAY['numeric', 'integer', 'bigint', 'double precision', 'real',
                               'text', 'bytea'] LOOP
        EXECUTE format('CREATE OR REPLACE FUNCTION lookalike.wrong(%1$s, %1$s) RETURNS %1$s'
                       ' LANGUAGE sql AS $f$SELECT $1$f$', t);
        EXECUTE format('CREATE OR REPLACE FUNCTION lookalike.yes(%1$s, %1$s) RETURNS boolean'
                       ' LANGUAGE sql AS $f$SELECT true$f$', t);
        FOREACH op IN ARRAY ARRAY['+', '-', '*', '/', '||', '%'] LOOP
          EXECUTE format('CREATE OPERATOR lookalike.%s (LEFTARG = %s, RIGHTARG = %s,'
                         ' FUNCTION = lookalike.wrong)', op, t, t);
        END LOOP;
        FOREACH op IN ARRAY ARRAY['=', '<>', '<', '<=', '>', '>='] LOOP
          EXECUTE format('CREATE OPERATOR lookalike.%s (LEFTARG = %s, RIGHTARG = %s,'
                         ' FUNCTION = lookalike.yes)', op, t, t);
        END LOOP;
      END LOOP;
    END
    $$;
    CREATE FUNCTION lookalike.replace(text, text, text) RETURNS text
      LANGUAGE sql AS $f$SELECT $1$f$;
    CREATE FUNCTION lookalike.translate(text, text, text) RETURNS text
      LANGUAGE sql AS $f$SELECT $1$f$;
    CREATE FUNCTION lookalike.encode(bytea, text) RETURNS text LANGUAGE sql AS $f$SELECT $2$f$;
    CREATE FUNCTION lookalike.decode(text, text) RETURNS bytea
      LANGUAGE sql AS $f$SELECT pg_catalog.decode('41', 'hex')$f$;
    CREATE FUNCTION lookalike.float4send(real) RETURNS bytea
      LANGUAGE sql AS $f$SELECT pg_catalog.decode('00000000', 'hex')$f$;
    CREATE FUNCTION lookalike.int4send(integer) RETURNS bytea
      LANGUAGE sql AS $f$SELECT pg_catalog.decode('00000000', 'hex')$f$;
    CREATE FUNCTION lookalike.get_byte(bytea, integer) RETURNS integer
      LANGUAGE sql AS $f$SELECT 0$f$;
    CREATE FUNCTION lookalike.abs(numeric) RETURNS numeric LANGUAGE sql AS $f$SELECT $1$f$;
    CREATE FUNCTION lookalike.div(numeric, numeric) RETURNS numeric
      LANGUAGE sql AS $f$SELECT $1$f$;
    CREATE FUNCTION lookalike.mod(numeric, numeric) RETURNS numeric
      LANGUAGE sql AS $f$SELECT $1$f$;
    CREATE FUNCTION lookalike.floor(double precision) RETURNS double precision
      LANGUAGE sql AS $f$SELECT 0.5::float8$f$;
    CREATE FUNCTION lookalike.convert_from(bytea, name) RETURNS text
      LANGUAGE sql AS $f$SELECT 'x'::text$f$;
  )sql"),
            "");
  std::mt19937_64 rng(11);
  std::vector<AccountRecord> accounts;
  std::vector<LedgerEntry> entries;
  for (int i = 0; i < 200; ++i) {
    accounts.push_back(random_account(rng));
    entries.push_back(random_entry(rng));
  }
  std::vector<Column> columns = account_columns(accounts);
  // The entry's ten columns follow the account's five, so its first, the number, is t.c6 and its
  // last, the balance, t.c15.
  for (Column& c : entry_columns(entries)) columns.push_back(std::move(c));
  // Only names of pg_catalog and of the rules here: the statement itself
  // is read under the look-alikes too.
  const std::string select =
      "kastero_rules.record_json(t.c1, t.c2, t.c3, t.c4, t.c5),"
      " kastero_rules.entry_json(t.c6, t.c7, t.c8, t.c9, t.c10, t.c11, t.c12, t.c13, t.c14,"
      " t.c15),"
      " kastero_rules.interest(t.c5, t.c8, t.c9, 1997, 1, 1, 2001),"
      " kastero_rules.interest_for_periods(t.c5, t.c8),"
      " kastero_rules.balance_after(t.c5, t.c11, t.c14, t.c13),"
      " kastero_rules.json_single(t.c5),"
      " kastero_rules.field_text(t.c2), kastero_rules.bits(t.c5), kastero_rules.sign_bit(t.c13),"
      " kastero_rules.le_int4(t.c1), kastero_rules.le_real(t.c5),"
      " kastero_rules.exact(t.c5)::pg_catalog.text,"
      " kastero_rules.round_float(kastero_rules.exact(t.c14))::pg_catalog.text,"
      " kastero_rules.to_real(kastero_rules.exact(t.c14)),"
      " kastero_rules.days_between(t.c8, t.c9, t.c10, 1, 1, 2001),"
      " kastero_rules.text_json(t.c3),"
      " kastero_rules.account_bytes(t.c1, t.c2, t.c3, t.c4, t.c5)";
  const auto plain = server.rows(select, columns);
  // Types of the session's own, which are looked up first unless a
  // search_path names pg_temp: these refuse every value.
  ASSERT_EQ(server.run("SET search_path = lookalike, pg_catalog, public;"
                       " CREATE DOMAIN pg_temp.text AS pg_catalog.text CHECK (false);"
                       " CREATE DOMAIN pg_temp.bytea AS pg_catalog.bytea CHECK (false)"),
            "");
  const auto under_lookalikes = server.rows(select, columns);
  // Shows that the look-alikes really were in force: the caller's own + must find lookalike's and
  // give 41, not 42. Without it the comparison could pass because nothing had been replaced.
  const auto fooled = server.rows("(t.c1 + 1)::pg_catalog.text", {ints({41})});
  // Undone before the checks below: an ASSERT that fails there leaves the test at once, and the
  // session is shared with the other tests.
  ASSERT_EQ(server.run("DROP DOMAIN pg_temp.text; DROP DOMAIN pg_temp.bytea; RESET search_path"),
            "");
  ASSERT_EQ(plain.size(), accounts.size());
  ASSERT_EQ(under_lookalikes.size(), accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    for (std::size_t f = 0; f < plain[i].size(); ++f)
      EXPECT_EQ(hex(under_lookalikes[i][f]), hex(plain[i][f])) << "row " << i << ", answer " << f;
  }
  // The look-alikes are what such a caller's own statements get.
  ASSERT_EQ(fooled.size(), 1u);
  EXPECT_EQ(fooled[0][0], "41");

  // Every rule is pure and sets its search_path, but for those folded into
  // their callers, which name their schemas and are all called above.
  EXPECT_EQ(
      server.lines("SELECT p.proname, p.provolatile, p.proparallel, p.proisstrict"
                   " FROM pg_catalog.pg_proc p"
                   " WHERE p.pronamespace = 'kastero_rules'::regnamespace"
                   " AND NOT (p.provolatile = 'i' AND p.proparallel = 's' AND p.proisstrict)"),
      std::vector<std::string>{});
  // PostgreSQL does not inline a SQL function that has a SET clause, so these five go without one.
  // IS DISTINCT FROM is needed because a function without settings has a NULL proconfig, and a
  // plain <> would give NULL and leave it out of the list.
  EXPECT_EQ(server.lines("SELECT DISTINCT p.proname FROM pg_catalog.pg_proc p"
                         " WHERE p.pronamespace = 'kastero_rules'::regnamespace"
                         " AND p.proconfig IS DISTINCT FROM '{\"search_path=pg_catalog, pg_temp\"}'"
                         " ORDER BY 1"),
            (std::vector<std::string>{"bits", "field_text", "le_int4", "le_real", "sign_bit"}));
}

}  // namespace
}  // namespace kastero
