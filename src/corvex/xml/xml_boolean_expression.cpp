/*
 * Evaluates a rule by walking its element tree recursively. evaluateNode() looks the node's name
 * up in the handler tables, evaluateExpr() does the same with the operator of an "expr" node, and
 * the AND, OR and NOT handlers call evaluateNode() again for their children. A node's value passes
 * through postEvaluate(), where a result handler may replace it, before the parent sees it. A node
 * or operator without a handler ends the whole evaluation with MalformedExpressionException.
 */
#include "corvex/xml/xml_boolean_expression.h"

#include <sstream>

namespace Xml {
namespace {

const char kOperator[] = "operator";

bool isComparison(const std::string& op) {
    return op == "eq" || op == "ne" || op == "lt" || op == "le" || op == "gt" || op == "ge";
}

// Decimal number by formatted extraction: 0 when nothing can be read, the
// largest number of its sign when the number is out of range.
double toNumber(const std::string& text) {
    std::istringstream in(text);
    // Empty text fails before the extraction writes anything, so this initial 0 is then the
    // result.
    double value = 0;
    in >> value;
    return value;
}

// Being [[noreturn]] lets compare() end in this call without returning a value.
[[noreturn]] void malformed(const std::string& detail) {
    throw XmlBooleanExpression::MalformedExpressionException(__FILE__, __LINE__) << detail;
}

}  // namespace

XmlBooleanExpression::XmlBooleanExpression(XmlHandlerElement* expression) : expression_(expression) {
    // The operations are pointers to virtual members, so an override in a subclass runs without
    // being registered again. The handlers also keep this pointer: in a copied object they would
    // still call the first one.
    registerHandler("AND", this, &XmlBooleanExpression::evaluateAnd);
    registerHandler("OR", this, &XmlBooleanExpression::evaluateOr);
    registerHandler("NOT", this, &XmlBooleanExpression::evaluateNot);
    registerHandler("eq", this, &XmlBooleanExpression::evaluateEq);
    registerHandler("ne", this, &XmlBooleanExpression::evaluateNe);
    registerHandler("lt", this, &XmlBooleanExpression::evaluateLt);
    registerHandler("le", this, &XmlBooleanExpression::evaluateLe);
    registerHandler("gt", this, &XmlBooleanExpression::evaluateGt);
    registerHandler("ge", this, &XmlBooleanExpression::evaluateGe);
}

bool XmlBooleanExpression::evaluate() {
    // A null expression becomes the null element, whose empty name has no handler here, so the
    // evaluation throws rather than yielding a value.
    return evaluateNode(expression_ ? *expression_ : XmlHandlerElement::nullElement());
}

std::string XmlBooleanExpression::resolveSymbol(const std::string& symbol) { return symbol; }

bool XmlBooleanExpression::dispatch(const std::string& name, XmlHandlerElement& element, bool& value) {
    if (auto plain = plainEvaluationHandlers_.find(name); plain != plainEvaluationHandlers_.end()) {
        value = plain->second(element);
        return true;
    }
    if (auto bound = boundEvaluationHandlers_.find(name); bound != boundEvaluationHandlers_.end()) {
        value = bound->second(element);
        return true;
    }
    return false;
}

// value is both input and output: the handler receives the computed value and its answer replaces
// it. Without a handler it stays as it was, which lets postEvaluate() ignore the outcome of its
// second call.
bool XmlBooleanExpression::dispatchResult(const std::string& name, XmlHandlerElement& element, bool& value) {
    if (auto plain = plainResultHandlers_.find(name); plain != plainResultHandlers_.end()) {
        value = plain->second(element, value);
        return true;
    }
    if (auto bound = boundResultHandlers_.find(name); bound != boundResultHandlers_.end()) {
        value = bound->second(element, value);
        return true;
    }
    return false;
}

bool XmlBooleanExpression::evaluateNode(XmlHandlerElement& element) {
    const std::string name = element.getName();
    bool value = false;
    // Handlers go first, so a subclass that registers one for "expr" takes over from
    // evaluateExpr().
    if (!dispatch(name, element, value)) {
        if (name != "expr") malformed("Unexpected node <" + name + "> in expression");
        value = evaluateExpr(element);
    }
    return postEvaluate(element, value);
}

bool XmlBooleanExpression::evaluateExpr(XmlHandlerElement& element) {
    const std::string op = element.getAttributeValue(kOperator);
    bool value = false;
    if (!dispatch(op, element, value)) {
        malformed("Unexpected operator < " + op + " > in tag <" + element.getName() + "> in expression");
    }
    return value;
}

bool XmlBooleanExpression::postEvaluate(XmlHandlerElement& element, bool value) {
    const std::string name = element.getName();
    // A result handler for the node's name wins. With one for "expr" and one for "AND", an AND
    // expression runs only the first.
    if (dispatchResult(name, element, value)) return value;
    if (name != "expr") return value;
    dispatchResult(element.getAttributeValue(kOperator), element, value);
    return value;
}

void XmlBooleanExpression::validate(XmlHandlerElement& element) {
    // The check goes by the attribute, not by the handler that called it, so a node named AND
    // still needs operator="AND". Case counts: "and" is malformed.
    const std::string op = element.getAttributeValue(kOperator);
    const std::size_t operands = element.getChildren().size();
    if (op == "NOT") {
        if (operands != 1) malformed("Unexpected/missing expression operand at " + element.toString(0));
        return;
    }
    if (op == "AND" || op == "OR") {
        if (operands < 2) malformed("Unexpected/missing expression operand at " + element.toString(0));
        return;
    }
    if (!isComparison(op)) malformed("Unexpected/missing expression operator at " + element.toString(0));
    // An operand written as lhs="" is present, since an attribute is null only when its name and
    // value are both empty.
    if (!element.hasAttribute("lhs") || !element.hasAttribute("rhs")) {
        malformed("Unexpected/missing expression operand at " + element.toString(0));
    }
}

bool XmlBooleanExpression::evaluateAnd(XmlHandlerElement& element) {
    validate(element);
    bool result = true;
    // Every operand is evaluated, also once the result is decided.
    for (XmlHandlerElement* child : element.getChildren()) {
        // Evaluated before the && below: inside it, a false result would skip the remaining
        // operands, and with them their result handlers and exceptions.
        const bool value = evaluateNode(*child);
        result = result && value;
    }
    return result;
}

bool XmlBooleanExpression::evaluateOr(XmlHandlerElement& element) {
    validate(element);
    bool result = false;
    for (XmlHandlerElement* child : element.getChildren()) {
        // As in evaluateAnd(), a malformed operand after a true one still throws.
        const bool value = evaluateNode(*child);
        result = result || value;
    }
    return result;
}

bool XmlBooleanExpression::evaluateNot(XmlHandlerElement& element) {
    validate(element);
    const auto children = element.getChildren();
    return !evaluateNode(children.empty() ? XmlHandlerElement::nullElement() : *children.front());
}

bool XmlBooleanExpression::compare(XmlHandlerElement& element) {
    validate(element);
    const std::string lhs = resolveSymbol(element.getAttributeValue("lhs"));
    const std::string rhs = resolveSymbol(element.getAttributeValue("rhs"));
    const std::string op = element.getAttributeValue(kOperator);
    // eq and ne compare the texts, the other four the numbers: "1.0" and "1" are not eq, yet both
    // le and ge hold for them.
    if (op == "eq") return lhs == rhs;
    if (op == "ne") return lhs != rhs;
    if (op == "lt") return toNumber(lhs) < toNumber(rhs);
    if (op == "le") return toNumber(lhs) <= toNumber(rhs);
    if (op == "gt") return toNumber(lhs) > toNumber(rhs);
    if (op == "ge") return toNumber(lhs) >= toNumber(rhs);
    // Reached when a node named after a comparison carries AND, OR or NOT with a fitting number of
    // children, which validate() accepts.
    malformed("Unknown operator: " + op);
}

// These six share compare(), which reads the operator from the node; each remains a separate
// virtual so that it can be overridden alone.
bool XmlBooleanExpression::evaluateEq(XmlHandlerElement& element) { return compare(element); }
bool XmlBooleanExpression::evaluateNe(XmlHandlerElement& element) { return compare(element); }
bool XmlBooleanExpression::evaluateLt(XmlHandlerElement& element) { return compare(element); }
bool XmlBooleanExpression::evaluateLe(XmlHandlerElement& element) { return compare(element); }
bool XmlBooleanExpression::evaluateGt(XmlHandlerElement& element) { return compare(element); }
bool XmlBooleanExpression::evaluateGe(XmlHandlerElement& element) { return compare(element); }

}  // namespace Xml
