// expr-eval: reads {"expression", "inputs", "propertySpec"} on standard input and writes
// {"compiled", "outputs"} on standard output.

#include "expr_eval_runner.h"

#include <iostream>
#include <iterator>
#include <string>

int main()
{
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    nlohmann::ordered_json input;
    try {
        input = nlohmann::ordered_json::parse(text);
    } catch (const std::exception &e) {
        std::cerr << "expr-eval: unreadable input: " << e.what() << '\n';
        return 2;
    }
    // Arrays and scalars are valid JSON and get past the parser, so they are turned away here with
    // the same exit code.
    if (!input.is_object()) {
        std::cerr << "expr-eval: input must be a JSON object\n";
        return 2;
    }
    try {
        std::cout << vme::expreval::run(input).dump() << '\n';
    } catch (const std::exception &e) {
        // An exception from run() discards its partial outputs and is reported as a compile error
        // on standard output, with exit code 0.
        std::cout << nlohmann::ordered_json {
            { "compiled", { { "result", "error" }, { "errors", { { { "error", e.what() } } } } } },
            { "outputs", nlohmann::ordered_json::array() }
        }.dump() << '\n';
    }
    return 0;
}
