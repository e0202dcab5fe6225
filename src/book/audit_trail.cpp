#include "book/audit_trail.hpp"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>

#include "text/cp437.hpp"
#include "text/json.hpp"

namespace kastero {

namespace {

std::function<std::time_t()>& clock_source() {
  static std::function<std::time_t()> source;
  return source;
}

std::string utf8(std::string_view cp437) {
  return json::quoted(cp437_to_utf8(cp437));
}

std::string date_json(const Date& d) {
  return "{\"day\":" + std::to_string(d.day) + ",\"month\":" + std::to_string(d.month) +
         ",\"year\":" + std::to_string(d.year) + "}";
}

std::string record_json(const AccountRecord& r) {
  unsigned char bytes[AccountRecord::size];
  encode(r, bytes);
  return "{\"account\":" + std::to_string(r.account_no) + ",\"name\":" + utf8(r.name()) +
         ",\"address\":" + utf8(r.address()) + ",\"balance\":" + json::single(r.balance) +
         ",\"bytes\":\"" + hex(bytes, sizeof bytes) + "\"}";
}

std::string entry_json(const LedgerEntry& e) {
  unsigned char bytes[LedgerEntry::size];
  encode(e, bytes);
  return "{\"account\":" + std::to_string(e.account_no) +
         ",\"particular\":" + utf8(e.particular_text()) + ",\"date\":" + date_json(e.date()) +
         ",\"kind\":" + utf8(std::string_view(&e.kind, 1)) +
         ",\"interest\":" + json::single(e.interest) + ",\"amount\":" + json::single(e.amount) +
         ",\"balance\":" + json::single(e.balance) + ",\"bytes\":\"" + hex(bytes, sizeof bytes) +
         "\"}";
}

template <typename T, typename ToJson>
std::string list_json(const std::vector<T>& items, ToJson to_json) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += to_json(items[i]);
  }
  return out + "]";
}

std::string utc_text(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

constexpr std::string_view hash_member = ",\"hash\":\"";

}  // namespace

Counter this_counter() {
  Counter c;
  // The user the process runs as, which the system authenticated: not
  // getlogin() or $USER, which tell who logged in at the terminal, whoever
  // has become someone else since (su) or shares it.
  const passwd* pw = getpwuid(geteuid());
  c.operator_name = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
  const char* tty = ttyname(STDIN_FILENO);
  c.terminal = tty != nullptr ? tty : "";
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) c.host = host;
  return c;
}

void set_audit_clock(std::function<std::time_t()> clock) {
  clock_source() = std::move(clock);
}

std::time_t audit_now() {
  const auto& source = clock_source();
  return source ? source() : std::time(nullptr);
}

const char* change_name(Change change) {
  switch (change) {
    case Change::open:
      return "open";
    case Change::transaction:
      return "transaction";
    case Change::modify:
      return "modify";
    case Change::close:
      return "close";
    case Change::stock:
      return "stock";
  }
  return "";
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::add(const void* bytes, std::size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size);
  return hex(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string audit_line(const AuditEvent& e, const Counter& counter, std::time_t now,
                       const TrailEnd& end) {
  std::string body = "{\"time\":\"" + utc_text(now) + "\",\"date\":" + date_json(e.date) +
                     ",\"operator\":" + json::quoted(counter.operator_name) +
                     ",\"terminal\":" + json::quoted(counter.terminal) +
                     ",\"host\":" + json::quoted(counter.host) + ",\"change\":\"" +
                     change_name(e.change) + "\",\"account\":" + std::to_string(e.account) +
                     ",\"before\":" + (e.before ? record_json(*e.before) : "null") +
                     ",\"after\":" + (e.after ? record_json(*e.after) : "null") +
                     ",\"entries\":" + list_json(e.entries, entry_json);
  if (e.change == Change::open) body += ",\"verifier\":" + utf8(e.verifier);
  if (e.change == Change::stock) {
    body += ",\"stock\":{\"accounts\":" + std::to_string(e.stock.accounts) +
            ",\"entries\":" + std::to_string(e.stock.entries) + ",\"master_sha256\":\"" +
            e.stock.master_sha256 + "\",\"ledger_sha256\":\"" + e.stock.ledger_sha256 + "\"}";
  }
  return sealed_line(body, end);
}

std::string sealed_line(std::string_view body, const TrailEnd& end) {
  std::string line = std::string(body) + ",\"previous\":\"" + end.previous_hash +
                     "\",\"record\":" + std::to_string(end.records + 1) + "}";
  const std::string hash = sha256_hex(line);
  line.pop_back();
  return line + std::string(hash_member) + hash + "\"}";
}

TrailEnd trail_end_after(const TrailEnd& end, std::string_view line) {
  const std::optional<LineHashes> h = line_hashes(line);
  return TrailEnd{end.records + 1, h ? h->carried : sha256_hex(line)};
}

std::optional<LineEnd> line_end(std::string_view tail) {
  constexpr std::string_view record_member = ",\"record\":";
  const std::size_t hash_at = tail.rfind(hash_member);
  if (hash_at == std::string_view::npos || tail.size() != hash_at + hash_member.size() + 64 + 2 ||
      tail.substr(tail.size() - 2) != "\"}")
    return std::nullopt;
  const std::size_t record_at = tail.rfind(record_member, hash_at);
  if (record_at == std::string_view::npos) return std::nullopt;
  const std::string_view digits =
      tail.substr(record_at + record_member.size(), hash_at - record_at - record_member.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  LineEnd end;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    end.record = end.record * 10 + static_cast<uint64_t>(c - '0');
  }
  end.hash = std::string(tail.substr(hash_at + hash_member.size(), 64));
  return end;
}

std::optional<LineHashes> line_hashes(std::string_view line) {
  const std::size_t at = line.rfind(hash_member);
  if (at == std::string_view::npos || line.size() != at + hash_member.size() + 64 + 2 ||
      line.substr(line.size() - 2) != "\"}")
    return std::nullopt;
  const std::string body = std::string(line.substr(0, at)) + "}";
  return LineHashes{std::string(line.substr(at + hash_member.size(), 64)), sha256_hex(body)};
}

}  // namespace kastero
