#pragma once

// Declares an observable property of a ViewModelBase subclass: `Type Name() const`,
// `void Set##Name(const Type&)` and its field, initialised to `Initial`, registered by name for
// bindings. Equal values raise nothing; QString compares exactly, shared pointers by identity.
#define VM_PROPERTY(Type, Name, Initial)                                                           \
public:                                                                                            \
    Type Name() const { return GetField(m_##Name); }                                               \
    void Set##Name(const Type& value) { SetField(m_##Name, value, #Name); }                        \
                                                                                                   \
private:                                                                                           \
    Type m_##Name = Initial;                                                                       \
    ::Velmora::ViewModels::PropertyRegistration m_##Name##Registration{                            \
        this, #Name, [this] { return QVariant::fromValue(Name()); },                               \
        [this](const QVariant& value) { Set##Name(value.value<Type>()); }};
