#pragma once
// Evaluates a rule written as an XML element tree: "expr" nodes with the
// operators AND, OR, NOT and the comparisons eq, ne, lt, le, gt, ge.
//
// Nodes are dispatched by name through handler tables, so a subclass adds
// node kinds by registering handlers and resolves comparison operands its
// own way. The expression does not own the tree.
#include <functional>
#include <map>
#include <string>

#include "corvex/runtime/runtime_exception_base.h"
#include "corvex/xml/xml_handler_element.h"

namespace Xml {

class XmlBooleanExpression {
public:
    CORVEX_RUNTIME_EXCEPTION(MalformedExpressionException, Corvex::RuntimeExceptionBase,
                             "malformed XML expression tag detected");

    // Computes a node's value.
    using EvaluationFunction = bool (*)(XmlHandlerElement& element);
    // Receives a node's computed value and returns the value the node has.
    using ResultFunction = bool (*)(XmlHandlerElement& element, bool value);

    explicit XmlBooleanExpression(XmlHandlerElement* expression);
    XmlBooleanExpression(const XmlBooleanExpression&) = delete;
    XmlBooleanExpression& operator=(const XmlBooleanExpression&) = delete;

    // The value of a comparison operand: here the text itself.
    virtual std::string resolveSymbol(const std::string& symbol);
    virtual bool evaluateAnd(XmlHandlerElement& element);
    virtual bool evaluateOr(XmlHandlerElement& element);
    virtual bool evaluateNot(XmlHandlerElement& element);
    virtual bool evaluateEq(XmlHandlerElement& element);
    virtual bool evaluateNe(XmlHandlerElement& element);
    virtual bool evaluateLt(XmlHandlerElement& element);
    virtual bool evaluateLe(XmlHandlerElement& element);
    virtual bool evaluateGt(XmlHandlerElement& element);
    virtual bool evaluateGe(XmlHandlerElement& element);
    // Applies the node's result handler, if any.
    virtual bool postEvaluate(XmlHandlerElement& element, bool value);
    // Evaluates an "expr" node by its "operator" attribute.
    virtual bool evaluateExpr(XmlHandlerElement& element);
    virtual bool evaluateNode(XmlHandlerElement& element);
    virtual ~XmlBooleanExpression() = default;

    // Evaluates the whole rule.
    bool evaluate();

protected:
    // Registers operation of object for nodes (or "expr" operators) named
    // name; replaces a plain handler of that name.
    template <typename T>
    void registerHandler(const std::string& name, T* object, bool (T::*operation)(XmlHandlerElement&)) {
        boundEvaluationHandlers_[name] = [object, operation](XmlHandlerElement& element) {
            return (object->*operation)(element);
        };
        plainEvaluationHandlers_.erase(name);
    }
    template <typename T>
    void registerResultHandler(const std::string& name, T* object, bool (T::*operation)(XmlHandlerElement&, bool)) {
        boundResultHandlers_[name] = [object, operation](XmlHandlerElement& element, bool value) {
            return (object->*operation)(element, value);
        };
        plainResultHandlers_.erase(name);
    }

    XmlHandlerElement* expression_;
    // Plain handlers are looked up before bound ones (an object and one of
    // its operations).
    std::map<std::string, EvaluationFunction> plainEvaluationHandlers_;
    std::map<std::string, std::function<bool(XmlHandlerElement&)>> boundEvaluationHandlers_;
    std::map<std::string, ResultFunction> plainResultHandlers_;
    std::map<std::string, std::function<bool(XmlHandlerElement&, bool)>> boundResultHandlers_;

private:
    // Runs the evaluation handler registered under name; false when none is.
    bool dispatch(const std::string& name, XmlHandlerElement& element, bool& value);
    bool dispatchResult(const std::string& name, XmlHandlerElement& element, bool& value);
    void validate(XmlHandlerElement& element);
    bool compare(XmlHandlerElement& element);
};

}  // namespace Xml
