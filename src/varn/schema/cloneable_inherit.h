#pragma once
// The class between Core::DeviceComposite and every device class X: it makes
// Clone answer a detached copy of X built by X's copy constructor, in a new
// shared pointer of its own.
namespace Common {

template <class Base, class Pointer, class X>
class CloneableInherit : public Base {
public:
    using Base::Base;
    Pointer Clone() override { return Pointer(new X(static_cast<const X&>(*this))); }
};

}  // namespace Common
