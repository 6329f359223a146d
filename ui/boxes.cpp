#include "ui/boxes.hpp"

#include <exception>
#include <new>

#include "api/error.hpp"
#include "ui/text.hpp"

void Boxes::Guard(const std::function<void()>& handler) noexcept {
  try {
    try {
      handler();
    } catch (const orlavent::Error& e) {
      Error(FromCp1252(e.what()), FromCp1252(e.Details()));
    } catch (const FieldRefused& e) {
      Error(e.message(), {});
    } catch (const std::bad_alloc&) {
      Error(QStringLiteral("Memória insuficiente"), {});
    } catch (const std::exception& e) {
      Error(QString::fromLocal8Bit(e.what()), {});
    } catch (...) {
      Error(QStringLiteral("Erro desconhecido"), {});
    }
  } catch (...) {
    // Not even the error box could be shown; there is nobody left to tell.
  }
}
