/*
 * Joins the field, message and code of a refusal into one line.
 */
#include "core/input/install_input_error.h"

namespace morvantel::core::input {

std::string ToString(const InstallInputError& error) {
  return error.Field + ": " + error.Message + " [" + error.Code + "]";
}

}  // namespace morvantel::core::input
