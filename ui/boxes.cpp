#include "ui/boxes.hpp"

#include <exception>
#include <new>

#include "api/error.hpp"
#include "api/presenter.hpp"
#include "ui/text.hpp"

namespace {

// The error box's texts, as the presenter makes them.
void ShowFailure(Boxes& boxes, const orlavent::Error& failure) {
  const orlavent::ShownFailure shown = orlavent::ForErrorBox(failure);
  boxes.Error(QString::fromStdString(shown.message), QString::fromStdString(shown.details));
}

}  // namespace

void Boxes::Guard(const std::function<void()>& handler) noexcept {
  try {
    try {
      handler();
    } catch (const orlavent::Error& e) {
      ShowFailure(*this, e);
    } catch (const std::bad_alloc&) {
      ShowFailure(*this, orlavent::Error(ToCp1252(QStringLiteral("Memória insuficiente"))));
    } catch (const std::exception& e) {
      ShowFailure(*this, orlavent::Error(ToCp1252(QString::fromLocal8Bit(e.what()))));
    } catch (...) {
      ShowFailure(*this, orlavent::Error(ToCp1252(QStringLiteral("Erro desconhecido"))));
    }
  } catch (...) {
    // Not even the error box could be shown; there is nobody left to tell.
  }
}
