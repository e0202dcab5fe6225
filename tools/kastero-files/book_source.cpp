#include "book_source.hpp"

#include "book/book_name.hpp"
#include "book/pg_password.hpp"

namespace kastero::back_office {

BookSource::BookSource(std::string name)
    : name_(std::move(name)),
      database_(names_a_database(name_)),
      folder_(database_ || name_.empty() ? "." : name_) {
  // A folder's name too: key=value settings with a password, from
  // KASTERO_BOOK, are taken for one.
  shown_ = name_.empty() ? "." : shown_address(name_);
}

BookSource BookSource::chosen(const std::optional<std::string>& given) {
  return BookSource(chosen_book(given ? given->c_str() : nullptr));
}

void tell_unreadable_database(const BookSource& book, const std::string& reason,
                              std::ostream& err) {
  err << "kastero-files: cannot read the book " << book.shown() << ": " << reason << '\n';
}

}  // namespace kastero::back_office
