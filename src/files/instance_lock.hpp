#pragma once

namespace kastero {

// Takes an exclusive lock on the working directory itself and holds it for
// the life of the process, so that two copies never work on the same files.
// False only when another process holds it; when the folder cannot be
// locked for any other reason the program runs unguarded, as it always has.
bool lock_working_directory();

}  // namespace kastero
