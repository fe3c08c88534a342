#pragma once
// A writable QML property stores a new value only when it differs, then emits its notify signal.
#include <QObject>

namespace zentrak::app {

template <typename Object, typename T, typename Signal>
void assignProperty(Object* object, T& field, const T& value, Signal notify) {
    if (field == value) return;
    field = value;
    emit(object->*notify)();
}

}  // namespace zentrak::app
