// kastero-files fragments: what the counter kept aside in FRAGMENTS.DAT.

#include <ctime>

#include "commands.hpp"
#include "files/folder.hpp"
#include "run.hpp"
#include "side_files.hpp"
#include "table.hpp"
#include "text_encoding.hpp"

namespace kastero::back_office {

namespace {

// 0 gives 1970-01-01T00:00:00Z.
std::string utc_time(uint64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[32];
  // Falls back to the bare count after an @ when the number does not survive the cast to time_t,
  // when gmtime_r cannot express it, or when the text does not fit the buffer.
  if (static_cast<uint64_t>(t) != seconds || gmtime_r(&t, &tm) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    std::string past = "@";  // past any calendar
    past += std::to_string(seconds);
    return past;
  }
  return text;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    // High half first, and a leading zero is kept: byte 10 becomes 0a, so the text is exactly
    // twice as long as the bytes.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The file's name as the counter wrote it, never a control code.
std::string file_of(const KeptFragment& f) {
  return field_text(f.file.data(), f.file.size());
}

void write_table(const std::vector<KeptFragment>& kept, std::ostream& out) {
  Table table({{"FILE"}, {"OFFSET", true}, {"TIME (UTC)"}, {"LENGTH", true}, {"BYTES"}});
  for (const KeptFragment& f : kept)
    table.add({file_of(f), std::to_string(f.offset), utc_time(f.time),
               std::to_string(f.bytes.size()), hex(f.bytes)});
  table.write(out);
}

void write_csv(const std::vector<KeptFragment>& kept, std::ostream& out) {
  out << "file,offset,time,length,bytes\r\n";
  // Only the file name needs csv_field: the other fields are made of digits, letters and the signs
  // of a time, with no comma, quote or line break among them.
  for (const KeptFragment& f : kept)
    out << csv_field(file_of(f)) << ',' << f.offset << ',' << utc_time(f.time) << ','
        << f.bytes.size() << ',' << hex(f.bytes) << "\r\n";
}

void write_json(const std::vector<KeptFragment>& kept, std::ostream& out) {
  out << '[';
  // The first object follows a bare newline and each later one a comma and a newline, so no comma
  // is left before the closing bracket. With nothing kept the output is [] on one line.
  const char* separator = "\n";
  for (const KeptFragment& f : kept) {
    out << separator << "  {\"file\": " << json_string(file_of(f)) << ", \"offset\": " << f.offset
        << ", \"time\": " << json_string(utc_time(f.time)) << ", \"length\": " << f.bytes.size()
        << ", \"bytes\": " << json_string(hex(f.bytes)) << '}';
    separator = ",\n";
  }
  out << (kept.empty() ? "]\n" : "\n]\n");
}

}  // namespace

int fragments_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err) {
  // Settled before book.folder() is asked for, since a database book keeps no fragments.
  if (book.is_database()) {
    err << "kastero-files: " << book.shown()
        << " is a database book; only a folder keeps fragments, in " << fragments_file_name << '\n';
    return exit_problems;
  }
  const Folder& folder = book.folder();
  if (!usable(folder, err)) return exit_problems;
  // Everything is read into memory before the first line is printed.
  const KeptFragments f =
      read_consistently(folder, err, [&] { return read_kept_fragments(folder); });
  switch (format) {
    case Format::table:
      write_table(f.kept, out);
      break;
    case Format::csv:
      write_csv(f.kept, out);
      break;
    case Format::json:
      write_json(f.kept, out);
      break;
  }
  // Tested after the listing, so the fragments that could be read are still shown; a script has to
  // look at the exit status to learn that the list may be incomplete. A whole file without
  // fragments is no problem and ends in exit_ok.
  if (!f.whole) {
    err << "kastero-files: " << folder.path(fragments_file_name)
        << " cannot be read, or holds what is no kept fragment, after the fragments listed\n";
    return exit_problems;
  }
  return exit_ok;
}

}  // namespace kastero::back_office
