/*
 * Compiles a small scripting language to assembly text and packs the result as a one-room game.
 * CompileScripts runs Lex over the source, Parser builds a syntax tree per function plus one for
 * the top-level statements, and Gen turns each tree into text with labels. Names are resolved in
 * Gen, after the whole source is parsed, so functions may be used before their declaration. Errors
 * go through Fail, whose exception CompileScripts turns into a line and a message, so the first
 * one ends the compile. ScriptGame then places the compiled main code in an object's create event.
 */
#include "script_compiler.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "bcasm.h"

namespace tools {
namespace {

// ---- tokens ---------------------------------------------------------------------------------

enum class Tok { End, Ident, Int, Real, Str, Punct };

// Strings keep their decoded contents in text, so a string holding a bracket differs from the
// punctuator by kind alone. Numbers leave text empty and use i or d according to kind.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuator or string contents
  int64_t i = 0;
  double d = 0;
  int line = 1;
};

struct Failure {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, std::string message) { throw Failure{line, std::move(message)}; }

const char* const kPuncts[] = {"<<=", ">>=", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=",
                               "&=",  "|=",  "^=", "++", "--", "<<", ">>", "??", "+",  "-",  "*",  "/",  "%",
                               "<",   ">",   "=",  "!",  "&",  "|",  "^",  "~",  "(",  ")",  "[",  "]",  "{",
                               "}",   ",",   ";",  ":",  ".",  "?",  "@",  "#",  "$"};

// The result ends with one End token, even for empty source, and the parser's lookahead relies on
// it. Each token carries the line it starts on.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  int line = 1;
  size_t p = 0;
  auto isIdent = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (p < s.size()) {
    const char c = s[p];
    if (c == '\n') {
      ++line;
      ++p;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++p;
      continue;
    }
    if (s.compare(p, 2, "//") == 0) {
      while (p < s.size() && s[p] != '\n') ++p;
      continue;
    }
    if (s.compare(p, 2, "/*") == 0) {
      // An unterminated comment is reported at its opening line, while line itself moves on
      // through the newlines inside so that later tokens keep the right number.
      const int start = line;
      p += 2;
      while (p < s.size() && s.compare(p, 2, "*/") != 0) line += s[p++] == '\n';
      if (p >= s.size()) Fail(start, "unterminated comment");
      p += 2;
      continue;
    }
    Token t;
    t.line = line;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t b = p;
      while (p < s.size() && isIdent(s[p])) ++p;
      t.kind = Tok::Ident;
      t.text = std::string(s.substr(b, p - b));
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && p + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[p + 1])))) {
      const size_t b = p;
      // Hexadecimal digits are read as unsigned 64-bit and then reinterpreted, so
      // 0xFFFFFFFFFFFFFFFF becomes -1. A bare 0x and a value beyond 64 bits both fail.
      if (c == '0' && p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X')) {
        p += 2;
        const size_t h = p;
        while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) ++p;
        uint64_t v = 0;
        const auto r = std::from_chars(s.data() + h, s.data() + p, v, 16);
        if (h == p || r.ec != std::errc()) Fail(line, "bad hexadecimal number");
        t.kind = Tok::Int;
        t.i = int64_t(v);
      } else {
        // A point or an exponent makes the number a real, so 2 is an Int while 2.0 and 2e0 are
        // Real. A minus sign is no part of the literal.
        bool real = false;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        if (p < s.size() && s[p] == '.') {
          real = true;
          ++p;
          while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        }
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
          real = true;
          ++p;
          if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
          while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        }
        const std::string text(s.substr(b, p - b));
        if (real) {
          t.kind = Tok::Real;
          const auto r = std::from_chars(text.data(), text.data() + text.size(), t.d);
          // In "1e+" the conversion stops after the 1, so comparing the end pointer is what
          // catches an exponent with no digits.
          if (r.ec != std::errc() || r.ptr != text.data() + text.size()) Fail(line, "bad number \"" + text + "\"");
        } else {
          t.kind = Tok::Int;
          const auto r = std::from_chars(text.data(), text.data() + text.size(), t.i);
          // The limit applies before a sign does: 9223372036854775808 fails even behind a minus.
          if (r.ec != std::errc()) Fail(line, "integer \"" + text + "\" does not fit in 64 bits");
        }
      }
      // Without this, 12ab would turn into a number followed by a name.
      if (p < s.size() && isIdent(s[p])) Fail(line, "bad number: a letter follows its digits");
    } else if (c == '"') {
      ++p;
      t.kind = Tok::Str;
      for (;;) {
        // A raw newline ends the string in error, so a string token stays on one line and the line
        // counter needs no update here.
        if (p >= s.size() || s[p] == '\n') Fail(t.line, "unterminated string");
        const char k = s[p++];
        if (k == '"') break;
        if (k != '\\') {
          t.text += k;
          continue;
        }
        if (p >= s.size()) Fail(t.line, "unterminated string");
        const char e = s[p++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          default: Fail(line, std::string("unknown escape \\") + e + " in a string");
        }
      }
    } else {
      t.kind = Tok::Punct;
      for (const char* q : kPuncts) {
        if (s.compare(p, std::char_traits<char>::length(q), q) == 0) {
          t.text = q;
          break;
        }
      }
      if (t.text.empty()) Fail(line, std::string("unexpected character '") + c + "'");
      p += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Token end;
  end.line = line;
  out.push_back(end);
  return out;
}

// ---- syntax tree ----------------------------------------------------------------------------

enum class EK {
  Int, Real, Str, Bool, Undef, Name, Self, Global, Field, Index, Call, MethodCall, New, Array, Struct, Func,
  Neg, Not, BitNot, Binary, And, Or, Ternary
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;
// One node type serves all kinds, with operands by position in a: base and index for Index,
// condition and the two results for Ternary, base and then arguments for MethodCall. A Struct
// pairs keys[k] with a[k], Str keeps its contents in name, and Bool keeps 0 or 1 in i.
struct Expr {
  EK k;
  int line = 0;
  std::string name;  // Name, Field, Call, MethodCall, New, Func (the script), Binary (the operator)
  int64_t i = 0;
  double d = 0;
  std::vector<ExprP> a;            // operands, arguments (MethodCall: the base first)
  std::vector<std::string> keys;   // Struct
};

enum class SK { Expr, Var, Static, Assign, If, While, DoUntil, For, Return, Break, Continue, With, Block };

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
// A For holds start, step and loop body in that order, with empty blocks for a start or step left
// out, so its body has three entries; a null e there means no condition. While, DoUntil and With
// hold one entry, and an If has a second one when there is an else.
struct Stmt {
  SK k;
  int line = 0;
  ExprP e, target;  // condition or value; the assignment's target
  std::string op;   // Assign: "=", "+=" ...
  std::vector<std::pair<std::string, ExprP>> vars;
  std::vector<StmtP> body;  // Block; For: init, step; If: then, else
};

// locals belong to the whole function, not to a block. statics are kept apart from body because
// Gen emits them ahead of it, wherever they stood in the constructor.
struct Function {
  std::string name;
  std::vector<std::string> params;
  std::set<std::string, std::less<>> locals;
  bool constructor = false;
  bool main = false;
  int line = 0;
  std::vector<StmtP> body;
  std::vector<StmtP> statics;  // a constructor's `static name = value;`, set up once
  std::string parent;          // `: Parent(args) constructor`
  std::vector<ExprP> parent_args;
  int parent_line = 0;
};

// ExpectName refuses these, so none can name a variable, function, parameter or member, not even
// after a point. A word the language does not implement stays listed so that it ends in an error
// instead of being taken as a name.
const std::set<std::string, std::less<>> kKeywords = {
    "var", "if", "else", "while", "for", "do", "until", "return", "break", "continue", "with", "function",
    "constructor", "new", "self", "global", "undefined", "true", "false", "and", "or", "not", "mod", "div",
    "other", "repeat", "switch", "case", "default", "static", "delete", "try", "catch", "throw", "enum", "exit"};

// Built-in variables a local cannot take the name of: the data file binds names, so a local "x"
// would be the instance's x (the common ones; the runner's table has more).
const std::set<std::string, std::less<>> kBuiltinVariables = {
    "x", "y", "xprevious", "yprevious", "xstart", "ystart", "hspeed", "vspeed", "speed", "direction", "friction",
    "gravity", "gravity_direction", "depth", "layer", "id", "object_index", "visible", "solid", "persistent",
    "image_index", "image_speed", "image_xscale", "image_yscale", "image_angle", "image_alpha", "image_blend",
    "image_number", "sprite_index", "sprite_width", "sprite_height", "mask_index", "alarm", "score", "lives",
    "health", "room", "argument", "argument_count", "path_index", "timeline_index", "bbox_left", "bbox_right",
    "bbox_top", "bbox_bottom", "instance_count", "fps", "current_time", "delta_time"};

// The game-wide built-in variables (the runner's table from `argument_relative` on, without the
// argument variables): the engine's compiler names them with the builtin scope, so a bare `score`
// is the game's score and never a variable of the instance running the code.
const std::set<std::string, std::less<>> kGameWideBuiltins = {
    "argument_count", "debug_mode", "pointer_invalid", "pointer_null", "NaN", "infinity", "room", "room_first",
    "room_last", "transition_kind", "transition_steps", "score", "lives", "health", "game_id", "game_display_name",
    "game_project_name", "game_save_id", "working_directory", "temp_directory", "cache_directory",
    "program_directory", "instance_count", "instance_id", "room_width", "room_height", "room_caption", "room_speed",
    "room_persistent", "view_enabled", "view_current", "view_visible", "view_xview", "view_yview", "view_wview",
    "view_hview", "view_xport", "view_yport", "view_wport", "view_hport", "view_angle", "view_hborder",
    "view_vborder", "view_hspeed", "view_vspeed", "view_object", "view_surface_id", "view_camera", "mouse_x",
    "mouse_y", "mouse_button", "mouse_lastbutton", "keyboard_key", "keyboard_lastkey", "keyboard_lastchar",
    "keyboard_string", "cursor_sprite", "show_score", "show_lives", "show_health", "caption_score",
    "caption_lives", "caption_health", "fps", "fps_real", "current_time", "current_year", "current_month",
    "current_day", "current_weekday", "current_hour", "current_minute", "current_second", "event_type",
    "event_number", "event_object", "event_action", "error_occurred", "error_last", "application_surface",
    "font_texture_page_size", "audio_bus_main", "os_type", "os_device", "os_version", "os_browser",
    "browser_width", "browser_height", "rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
    "rollback_event_param", "rollback_game_running", "rollback_api_server", "wallpaper_config",
    "wallpaper_subscription_data"};

// ---- parser ---------------------------------------------------------------------------------

class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  // main sits at the bottom of stack_ and receives the top-level statements. Named functions are
  // accepted here alone; ParseStatement refuses them elsewhere.
  void ParseProgram(std::vector<std::unique_ptr<Function>>* functions, Function* main) {
    fns_ = functions;
    stack_.push_back(main);
    while (Peek().kind != Tok::End) {
      if (IsWord("function") && Peek(1).kind == Tok::Ident) {
        ParseFunction(Next().line);
        continue;
      }
      main->body.push_back(ParseStatement());
    }
  }

 private:
  // Lookahead past the end yields the End token, so callers need no bounds check. The token list
  // must not be empty, which Lex guarantees.
  const Token& Peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  const Token& Next() {
    const Token& t = t_[pos_];
    // Stays on the End token once it is reached. The returned reference remains valid because t_
    // does not change during parsing.
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  bool IsP(const char* p, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::Punct && Peek(ahead).text == p;
  }
  bool IsWord(const char* w) const { return Peek().kind == Tok::Ident && Peek().text == w; }
  bool AcceptP(const char* p) {
    if (!IsP(p)) return false;
    Next();
    return true;
  }
  bool AcceptWord(const char* w) {
    if (!IsWord(w)) return false;
    Next();
    return true;
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "the end of the source";
      case Tok::Str: return "a string";
      case Tok::Int: case Tok::Real: return "a number";
      default: return "\"" + t.text + "\"";
    }
  }
  void ExpectP(const char* p, const char* what = nullptr) {
    if (!AcceptP(p))
      Fail(Peek().line, std::string("expected \"") + p + "\"" + (what ? std::string(" ") + what : "") + ", found " +
                            Describe(Peek()));
  }
  std::string ExpectName(const char* what) {
    if (Peek().kind != Tok::Ident || kKeywords.count(Peek().text))
      Fail(Peek().line, std::string("expected ") + what + ", found " + Describe(Peek()));
    return Next().text;
  }
  Function& Fn() { return *stack_.back(); }

  // function NAME(params) [constructor] { body }; the name already read when `anonymous`.
  std::string ParseFunction(int line, bool anonymous = false) {
    // Registers the function in fns_ and returns its name; a function expression comes through
    // here too and leaves just that name in the tree. The loops and the block depth of the
    // surrounding code are set aside while the body is read, so a break inside the function cannot
    // refer to a loop outside it.
    auto fn = std::make_unique<Function>();
    fn->line = line;
    if (!anonymous) {
      if (stack_.size() > 1 || !Fn().main) Fail(line, "a named function inside a function (use a function expression)");
      fn->name = ExpectName("a function name");
    } else {
      fn->name = "__fn" + std::to_string(++anonymous_) + "_" + std::to_string(line);
    }
    ExpectP("(", "after the function name");
    if (!IsP(")")) {
      do {
        const int pl = Peek().line;
        std::string p = ExpectName("a parameter name");
        if (IsP("=")) Fail(pl, "parameter defaults are not supported");
        for (const auto& q : fn->params)
          if (q == p) Fail(pl, "parameter \"" + p + "\" named twice");
        fn->params.push_back(std::move(p));
      } while (AcceptP(","));
    }
    ExpectP(")", "after the parameters");
    if (fn->params.size() > 16) Fail(line, "more than 16 parameters");
    // raw stays valid after the unique_ptr moves into fns_, and also when nested functions make
    // that vector grow, since the vector moves pointers and not the Function.
    Function* raw = fn.get();
    if (AcceptP(":")) {
      fn->parent_line = Peek().line;
      fn->parent = ExpectName("the parent constructor's name");
      stack_.push_back(raw);  // the parent's arguments see the parameters
      fn->parent_args = ParseArgs();
      stack_.pop_back();
      if (!IsWord("constructor")) Fail(Peek().line, "a function with a parent must be a constructor");
    }
    fn->constructor = AcceptWord("constructor");
    if (!IsP("{")) Fail(Peek().line, "expected \"{\" to start the function body, found " + Describe(Peek()));
    std::string name = fn->name;
    fns_->push_back(std::move(fn));
    stack_.push_back(raw);
    const std::vector<int> loops = std::move(loops_);
    const int depth = depth_;
    loops_.clear();
    depth_ = 0;
    raw->body = std::move(ParseBlock()->body);
    loops_ = loops;
    depth_ = depth;
    stack_.pop_back();
    return name;
  }

  StmtP NewStmt(SK k, int line) {
    auto s = std::make_unique<Stmt>();
    s->k = k;
    s->line = line;
    return s;
  }

  StmtP ParseBlock() {
    auto b = NewStmt(SK::Block, Peek().line);
    ExpectP("{");
    ++depth_;
    while (!IsP("}")) {
      if (Peek().kind == Tok::End) Fail(b->line, "the block opened here has no \"}\"");
      b->body.push_back(ParseStatement());
    }
    --depth_;
    Next();
    return b;
  }

  // A statement's body: a block or one statement.
  StmtP ParseBody() { return IsP("{") ? ParseBlock() : ParseStatement(); }

  StmtP ParseLoopBody(int kind) {
    // kind is 0 for a loop and 1 for a with block. break and continue accept either; return looks
    // for a 1 anywhere in the stack.
    loops_.push_back(kind);
    StmtP b = ParseBody();
    loops_.pop_back();
    return b;
  }

  StmtP ParseStatement() {
    const Token& t = Peek();
    const int line = t.line;
    if (AcceptP(";")) return NewStmt(SK::Block, line);
    if (IsP("{")) return ParseBlock();
    if (t.kind == Tok::Ident) {
      if (t.text == "function") {
        Fail(line, Peek(1).kind == Tok::Ident ? "a named function inside a function or block (declare it at the top level)"
                                                : "a function expression needs to be assigned or passed");
      }
      if (AcceptWord("var")) {
        auto s = ParseVar(line);
        EndStatement();
        return s;
      }
      if (AcceptWord("if")) {
        auto s = NewStmt(SK::If, line);
        s->e = ParseCondition("if");
        s->body.push_back(ParseBody());
        // The innermost if takes the else, because its body is parsed first and gets the first
        // look at that word.
        if (AcceptWord("else")) s->body.push_back(ParseBody());
        return s;
      }
      if (AcceptWord("while")) {
        auto s = NewStmt(SK::While, line);
        s->e = ParseCondition("while");
        s->body.push_back(ParseLoopBody(0));
        return s;
      }
      if (AcceptWord("do")) {
        auto s = NewStmt(SK::DoUntil, line);
        s->body.push_back(ParseLoopBody(0));
        if (!AcceptWord("until")) Fail(Peek().line, "expected \"until\" after the do loop's body, found " + Describe(Peek()));
        s->e = ParseCondition("until");
        AcceptP(";");
        return s;
      }
      if (AcceptWord("for")) {
        auto s = NewStmt(SK::For, line);
        ExpectP("(", "after for");
        s->body.push_back(IsP(";") ? NewStmt(SK::Block, line) : ParseSimple(true));
        ExpectP(";", "after the for loop's start");
        if (!IsP(";")) s->e = ParseExpr();
        ExpectP(";", "after the for loop's condition");
        s->body.push_back(IsP(")") ? NewStmt(SK::Block, line) : ParseSimple(false));
        ExpectP(")", "to close the for loop's head");
        s->body.push_back(ParseLoopBody(0));
        return s;
      }
      if (AcceptWord("with")) {
        auto s = NewStmt(SK::With, line);
        s->e = ParseCondition("with");
        s->body.push_back(ParseLoopBody(1));
        return s;
      }
      if (AcceptWord("return")) {
        if (Fn().main) Fail(line, "return outside a function");
        // Gen emits a bare ret or exit for return, without the popenv that leaves a with block, so
        // the whole stack is searched and not just its top.
        for (int l : loops_)
          if (l == 1) Fail(line, "return inside a with block is not supported");
        auto s = NewStmt(SK::Return, line);
        if (!IsP(";") && !IsP("}")) s->e = ParseExpr();
        EndStatement();
        return s;
      }
      if (t.text == "break" || t.text == "continue") {
        const bool brk = Next().text == "break";
        if (loops_.empty()) Fail(line, std::string(brk ? "break" : "continue") + " outside a loop");
        EndStatement();
        return NewStmt(brk ? SK::Break : SK::Continue, line);
      }
      if (t.text == "static") {
        // The function's own braces bring depth_ to 1, so a value above 1 means a nested block.
        if (!Fn().constructor || !loops_.empty() || depth_ > 1)
          Fail(line, "static only at the top of a constructor's body");
        Next();
        auto st = NewStmt(SK::Static, line);
        std::string name = ExpectName("a static variable name");
        ExpectP("=", "after the static variable's name");
        st->vars.emplace_back(std::move(name), ParseExpr());
        EndStatement();
        // The declaration moves to the function's statics and an empty block takes its place in
        // the body, so it runs ahead of statements written above it.
        Fn().statics.push_back(std::move(st));
        return NewStmt(SK::Block, line);
      }
      static const std::set<std::string, std::less<>> kUnsupported = {
          "repeat", "switch", "case", "default", "delete", "try", "catch", "throw", "enum", "exit",
          "else", "until", "constructor"};
      if (kUnsupported.count(t.text)) Fail(line, "\"" + t.text + "\" is not supported");
    }
    auto s = ParseSimple(false);
    EndStatement();
    return s;
  }

  void EndStatement() {
    // A closing brace may stand in for the semicolon and is left for ParseBlock to consume. The
    // end of the source may not, so the last top-level statement needs its semicolon.
    if (AcceptP(";") || IsP("}")) return;
    Fail(Peek().line, "expected \";\" after the statement, found " + Describe(Peek()));
  }

  ExprP ParseCondition(const char* what) {
    ExpectP("(", (std::string("after ") + what).c_str());
    ExprP e = ParseExpr();
    ExpectP(")", (std::string("to close the ") + what + " condition").c_str());
    return e;
  }

  StmtP ParseVar(int line) {
    auto s = NewStmt(SK::Var, line);
    do {
      std::string name = ExpectName("a variable name");
      for (const auto& p : Fn().params)
        if (p == name) Fail(line, "var \"" + name + "\" hides the parameter of that name");
      if (kBuiltinVariables.count(name)) Fail(line, "local \"" + name + "\" has the name of a built-in variable");
      // Recorded before the initialiser is parsed, and name lookup waits for Gen, so in "var a =
      // a" both names are the local, as is a use of a above this line in the same function.
      Fn().locals.insert(name);
      ExprP init;
      if (AcceptP("=")) init = ParseExpr();
      s->vars.emplace_back(std::move(name), std::move(init));
    } while (AcceptP(","));
    return s;
  }

  // An assignment, an increment or a call; `var` too in a for loop's start.
  StmtP ParseSimple(bool allowVar) {
    // ++ and -- become += 1 and -= 1 on either side of the target, so there is no old or new value
    // to choose between; a leading one inside an expression is refused by ParseUnary.
    const int line = Peek().line;
    if (allowVar && AcceptWord("var")) return ParseVar(line);
    if (IsP("++") || IsP("--")) {
      const std::string op = Next().text == "++" ? "+=" : "-=";
      auto s = NewStmt(SK::Assign, line);
      s->target = ParsePostfix();
      CheckTarget(*s->target);
      s->op = op;
      s->e = IntExpr(1, line);
      return s;
    }
    // The target is read as an ordinary expression first. "=" has no operator level, so parsing
    // stops in front of it; for the same reason "a = b = c" and "if (a = 1)" are errors and not
    // nested assignments.
    ExprP e = ParseExpr();
    static const char* const kAssign[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    for (const char* op : kAssign) {
      if (IsP(op)) {
        Next();
        CheckTarget(*e);
        auto s = NewStmt(SK::Assign, line);
        s->target = std::move(e);
        s->op = op;
        s->e = ParseExpr();
        return s;
      }
    }
    if (IsP("++") || IsP("--")) {
      const std::string op = Next().text == "++" ? "+=" : "-=";
      CheckTarget(*e);
      auto s = NewStmt(SK::Assign, line);
      s->target = std::move(e);
      s->op = op;
      s->e = IntExpr(1, line);
      return s;
    }
    if (e->k != EK::Call && e->k != EK::MethodCall && e->k != EK::New)
      Fail(line, "a statement must be an assignment or a call");
    auto s = NewStmt(SK::Expr, line);
    s->e = std::move(e);
    return s;
  }

  void CheckTarget(const Expr& e) {
    if (e.k == EK::Name || e.k == EK::Field || e.k == EK::Index) return;
    Fail(e.line, "cannot assign to this expression");
  }

  static ExprP NewExpr(EK k, int line) {
    auto e = std::make_unique<Expr>();
    e->k = k;
    e->line = line;
    return e;
  }
  static ExprP IntExpr(int64_t v, int line) {
    auto e = NewExpr(EK::Int, line);
    e->i = v;
    return e;
  }

  ExprP ParseExpr() {
    // Both results are full expressions, which makes the operator right-associative: a ? b : c ? d
    // : e reads the second ?: as the third operand.
    ExprP c = ParseBinary(0);
    if (IsP("?")) {
      const int line = Next().line;
      auto t = NewExpr(EK::Ternary, line);
      t->a.push_back(std::move(c));
      t->a.push_back(ParseExpr());
      ExpectP(":", "in the ?: expression");
      t->a.push_back(ParseExpr());
      return t;
    }
    return c;
  }

  // Operator levels, loosest first; -1 for no binary operator.
  static int LevelOf(const Token& t, std::string* op) {
    // The word operators share a level and a spelling with their symbols, so Gen sees one form;
    // div keeps its own name because / means real division.
    static const std::map<std::string, std::pair<int, std::string>, std::less<>> words = {
        {"or", {0, "||"}}, {"and", {1, "&&"}}, {"mod", {8, "%"}}, {"div", {8, "div"}}};
    // Higher levels bind tighter. The bitwise operators sit above the comparisons, unlike in C, so
    // a & 1 == 0 means (a & 1) == 0; the six comparisons share one level.
    static const std::map<std::string, int, std::less<>> puncts = {
        {"||", 0}, {"&&", 1}, {"==", 2}, {"!=", 2}, {"<", 2}, {"<=", 2}, {">", 2}, {">=", 2}, {"|", 3},
        {"^", 4},  {"&", 5},  {"<<", 6}, {">>", 6}, {"+", 7},  {"-", 7},  {"*", 8}, {"/", 8},  {"%", 8}};
    if (t.kind == Tok::Ident) {
      const auto it = words.find(t.text);
      if (it == words.end()) return -1;
      *op = it->second.second;
      return it->second.first;
    }
    if (t.kind != Tok::Punct) return -1;
    const auto it = puncts.find(t.text);
    if (it == puncts.end()) return -1;
    *op = t.text;
    return it->second;
  }

  // Two number constants: their value, as the engine's compiler folds them (numbers are reals;
  // the bitwise operators and div work on integers).
  static ExprP Fold(const std::string& op, const Expr& l, const Expr& r, int line) {
    // Returns null where the operation stays in the code: a zero divisor, a shift count outside 0
    // to 62, bitwise operators on reals, and the operators not listed, such as %, div and
    // comparisons.
    const bool li = l.k == EK::Int, ri = r.k == EK::Int;
    if (!(li || l.k == EK::Real) || !(ri || r.k == EK::Real)) return nullptr;
    const double a = li ? double(l.i) : l.d, b = ri ? double(r.i) : r.d;
    double v;
    if (op == "+") v = a + b;
    else if (op == "-") v = a - b;
    else if (op == "*") v = a * b;
    else if (op == "/" && b != 0) v = a / b;
    else if (li && ri && op == "&") v = double(l.i & r.i);
    else if (li && ri && op == "|") v = double(l.i | r.i);
    else if (li && ri && op == "^") v = double(l.i ^ r.i);
    else if (li && ri && op == "<<" && r.i >= 0 && r.i < 63) v = double(l.i << r.i);
    else if (li && ri && op == ">>" && r.i >= 0 && r.i < 63) v = double(l.i >> r.i);
    else return nullptr;
    // A whole result goes back to an Int, so 6 / 2 gives Int 3 while 7 / 2 gives Real 3.5. Below
    // 9.0e15 a double holds whole numbers exactly.
    if (v == double(int64_t(v)) && v > -9.0e15 && v < 9.0e15) return IntExpr(int64_t(v), line);
    auto e = NewExpr(EK::Real, line);
    e->d = v;
    return e;
  }

  ExprP ParseBinary(int min) {
    // Precedence climbing: the right operand takes just the operators of a higher level, so equal
    // levels group to the left and 10 - 3 - 2 is 5. Folding follows that grouping: 1 + 2 + x
    // becomes 3 + x, but x + 1 + 2 keeps both additions.
    ExprP left = ParseUnary();
    for (;;) {
      std::string op;
      const int level = LevelOf(Peek(), &op);
      if (level < 0 || level < min) return left;
      const int line = Next().line;
      ExprP right = ParseBinary(level + 1);
      if (ExprP folded = Fold(op, *left, *right, line)) {
        left = std::move(folded);
        continue;
      }
      EK k = op == "&&" ? EK::And : op == "||" ? EK::Or : EK::Binary;
      auto b = NewExpr(k, line);
      b->name = op;
      b->a.push_back(std::move(left));
      b->a.push_back(std::move(right));
      left = std::move(b);
    }
  }

  ExprP ParseUnary() {
    const int line = Peek().line;
    if (AcceptP("-")) {
      ExprP e = ParseUnary();
      // A minus on a constant is folded into it, so -5 reaches Gen as one Int. The field the kind
      // does not use is negated as well, without effect.
      if (e->k == EK::Int || e->k == EK::Real) {
        e->i = -e->i;
        e->d = -e->d;
        return e;
      }
      auto n = NewExpr(EK::Neg, line);
      n->a.push_back(std::move(e));
      return n;
    }
    if (AcceptP("+")) return ParseUnary();
    if (AcceptP("!") || AcceptWord("not")) {
      auto n = NewExpr(EK::Not, line);
      n->a.push_back(ParseUnary());
      return n;
    }
    if (AcceptP("~")) {
      auto n = NewExpr(EK::BitNot, line);
      n->a.push_back(ParseUnary());
      return n;
    }
    if (IsP("++") || IsP("--")) Fail(line, "++ and -- only as statements");
    return ParsePostfix();
  }

  std::vector<ExprP> ParseArgs() {
    std::vector<ExprP> args;
    ExpectP("(");
    if (!IsP(")")) {
      do args.push_back(ParseExpr());
      while (AcceptP(","));
    }
    ExpectP(")", "to close the arguments");
    return args;
  }

  ExprP ParsePostfix() {
    // Members, elements and calls are applied left to right, each wrapping what was read so far:
    // a.b(1)[2] is an Index over a MethodCall whose base is a.
    ExprP e = ParsePrimary();
    for (;;) {
      const int line = Peek().line;
      if (AcceptP(".")) {
        std::string name = ExpectName("a member name after \".\"");
        if (IsP("(")) {
          auto m = NewExpr(EK::MethodCall, line);
          m->name = std::move(name);
          m->a.push_back(std::move(e));
          for (auto& x : ParseArgs()) m->a.push_back(std::move(x));
          e = std::move(m);
        } else {
          auto f = NewExpr(EK::Field, line);
          f->name = std::move(name);
          f->a.push_back(std::move(e));
          e = std::move(f);
        }
      } else if (AcceptP("[")) {
        if (IsP("@") || IsP("|") || IsP("?") || IsP("#") || IsP("$"))
          Fail(line, "accessors ([@ [| [? [# [$) are not supported");
        auto x = NewExpr(EK::Index, line);
        x->a.push_back(std::move(e));
        x->a.push_back(ParseExpr());
        if (IsP(",")) Fail(line, "two-index elements (a[i, j]) are not supported");
        ExpectP("]", "to close the index");
        e = std::move(x);
      } else if (IsP("(")) {
        // A call on a plain name is taken in ParsePrimary and one on a member above, so a bracket
        // reaching this point follows something else, such as a[0] or the result of a call.
        Fail(line, "only names and members can be called");
      } else {
        return e;
      }
    }
  }

  ExprP ParsePrimary() {
    const Token& t = Peek();
    const int line = t.line;
    switch (t.kind) {
      case Tok::Int: {
        auto e = IntExpr(Next().i, line);
        return e;
      }
      case Tok::Real: {
        auto e = NewExpr(EK::Real, line);
        e->d = Next().d;
        return e;
      }
      case Tok::Str: {
        auto e = NewExpr(EK::Str, line);
        e->name = Next().text;
        return e;
      }
      case Tok::End:
        Fail(line, "expected an expression, found the end of the source");
      default:
        break;
    }
    if (AcceptP("(")) {
      ExprP e = ParseExpr();
      ExpectP(")", "to close the parenthesis");
      return e;
    }
    if (AcceptP("[")) {
      auto e = NewExpr(EK::Array, line);
      if (!IsP("]")) {
        do {
          // Lets [1, 2,] end after the comma with two elements; an argument list has no such
          // allowance.
          if (IsP("]")) break;
          e->a.push_back(ParseExpr());
        } while (AcceptP(","));
      }
      ExpectP("]", "to close the array literal");
      return e;
    }
    if (AcceptP("{")) {
      auto e = NewExpr(EK::Struct, line);
      while (!IsP("}")) {
        std::string key = ExpectName("a member name in the struct literal");
        for (const auto& k : e->keys)
          if (k == key) Fail(line, "member \"" + key + "\" named twice in the struct literal");
        ExpectP(":", "after the member name");
        e->keys.push_back(std::move(key));
        e->a.push_back(ParseExpr());
        if (!AcceptP(",")) break;
      }
      ExpectP("}", "to close the struct literal");
      return e;
    }
    if (t.kind != Tok::Ident) Fail(line, "expected an expression, found " + Describe(t));
    const std::string word = Next().text;
    if (word == "true" || word == "false") {
      auto e = NewExpr(EK::Bool, line);
      e->i = word == "true";
      return e;
    }
    if (word == "undefined") return NewExpr(EK::Undef, line);
    if (word == "pi") {
      auto e = NewExpr(EK::Real, line);
      e->d = 3.14159265358979323846;
      return e;
    }
    if (word == "self") return NewExpr(EK::Self, line);
    if (word == "global") {
      // The point is checked but left in place, and ParsePostfix turns it into a Field whose base
      // is this node. Gen depends on that form for direct global access.
      if (!IsP(".")) Fail(line, "global needs a member (global.name)");
      return NewExpr(EK::Global, line);
    }
    if (word == "function") {
      auto e = NewExpr(EK::Func, line);
      e->name = ParseFunction(line, true);
      return e;
    }
    if (word == "new") {
      auto e = NewExpr(EK::New, line);
      e->name = ExpectName("a constructor name after new");
      if (!IsP("(")) Fail(Peek().line, "expected \"(\" after new " + e->name);
      e->a = ParseArgs();
      return e;
    }
    if (kKeywords.count(word)) Fail(line, "\"" + word + "\" is not supported here");
    // Keeps the name as text and does not decide what it is; Gen picks between a variable holding
    // a method, a declared script and a name passed through as it is.
    if (IsP("(")) {
      auto e = NewExpr(EK::Call, line);
      e->name = word;
      e->a = ParseArgs();
      return e;
    }
    auto e = NewExpr(EK::Name, line);
    e->name = word;
    return e;
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  std::vector<std::unique_ptr<Function>>* fns_ = nullptr;
  std::vector<Function*> stack_;
  std::vector<int> loops_;  // 0 a loop, 1 a with block
  int depth_ = 0;           // blocks open in the function being read
  int anonymous_ = 0;
};

// ---- code -----------------------------------------------------------------------------------

// The stack types: 8-byte reals, 4-byte ints, 8-byte int64s, 4-byte booleans, string pointers,
// 16-byte cells.
enum class Ty { D, I, L, B, S, V };

const char* Sfx(Ty t) {
  switch (t) {
    case Ty::D: return "d";
    case Ty::I: return "i";
    case Ty::L: return "l";
    case Ty::B: return "b";
    case Ty::S: return "s";
    default: return "v";
  }
}

bool Integral(Ty t) { return t == Ty::I || t == Ty::L || t == Ty::B; }

std::string RealText(double d) {
  char buf[64];
  // The shortest text that reads back as the same double, so 0.1 is written as 0.1.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Emits stack code by walking the tree. Value pushes one result and returns the type it left
// there, Cond branches instead of pushing, and Store consumes what it pushed, so an ordinary
// statement leaves the stack as it found it. One Gen serves the whole program: out_ restarts for
// each function, while labels_ runs on and keeps labels distinct between functions. The map passed
// in is held by reference and must outlive the Gen.
class Gen {
 public:
  Gen(const std::map<std::string, const Function*, std::less<>>& fns) : fns_(fns) {}

  std::string Compile(const Function& fn) {
    // Order matters: parent constructor, statics, then the body, whose statements may use both.
    fn_ = &fn;
    out_.clear();
    if (!fn.parent.empty()) {
      // The parent's body runs on the new struct first; the statics chain to the parent's.
      const Function* parent = Script(fn.parent);
      if (!parent || !parent->constructor)
        Fail(fn.parent_line, "parent \"" + fn.parent + "\", which is no constructor declared here");
      // Arguments go on the stack last to first, here and in the calls below, so the first one
      // ends on top. With no arguments the loop does not run.
      for (size_t k = fn.parent_args.size(); k-- > 0;) Cell(*fn.parent_args[k]);
      Line("call.i " + fn.parent + ", " + std::to_string(fn.parent_args.size()) + "\npopz.v");
      Line("push.i.d @" + fn.parent + "\nconv.i.v\ncall.i @@CopyStatic@@, 1\npopz.v");
    }
    if (!fn.statics.empty() || !fn.parent.empty()) {
      // The statics object becomes the new struct's prototype; its variables are set up once.
      const std::string done = Label();
      // The jump skips the initialisers once the flag is set, which is why setstatic comes after
      // the last of them and before the label.
      Line("call.i @@SetStatic@@, 0\npopz.v\nbreak.e isstaticok\nbt " + done);
      for (const auto& s : fn.statics) {
        const Ty t = Value(*s->vars[0].second);
        Line(std::string("pop.v.") + Sfx(t) + " static." + s->vars[0].first);
      }
      Line("break.e setstatic");
      At(done);
    }
    for (const auto& s : fn.body) Statement(*s);
    if (fn.main) Line("call.i game_end, 0\npopz.v");
    Line("exit.i");
    return out_;
  }

 private:
  struct Loop {
    std::string brk, cont;
    bool with;
  };

  void Line(const std::string& s) { out_ += s + "\n"; }
  std::string Label() { return "L" + std::to_string(++labels_); }
  void At(const std::string& l) { out_ += l + ":\n"; }

  int ParamIndex(const std::string& name) const {
    for (size_t k = 0; k < fn_->params.size(); ++k)
      if (fn_->params[k] == name) return int(k);
    return -1;
  }
  const Function* Script(const std::string& name) const {
    const auto it = fns_.find(name);
    return it == fns_.end() ? nullptr : it->second;
  }
  // The variable a bare name stands for: a local, a named parameter, a game-wide built-in or a
  // member of self.
  std::string VarOf(const Expr& e) const {
    // The order decides hiding: a local or parameter wins over a built-in of that name, and what
    // is left is a member of self. A second parameter gives argument.argument1, score gives
    // builtin.score, and an unknown hp gives self.hp with no error.
    if (fn_->locals.count(e.name)) return "local." + e.name;
    const int p = ParamIndex(e.name);
    if (p >= 0) return "argument.argument" + std::to_string(p);
    if (e.name == "other") Fail(e.line, "\"other\" is not supported");
    if (kGameWideBuiltins.count(e.name)) return "builtin." + e.name;
    return "self." + e.name;
  }
  bool IsScriptName(const Expr& e) const {
    // A local or parameter of the same name hides the script, so the name then reads as a
    // variable.
    return e.k == EK::Name && !fn_->locals.count(e.name) && ParamIndex(e.name) < 0 && Script(e.name);
  }

  void Conv(Ty from, Ty to) {
    if (from != to) Line(std::string("conv.") + Sfx(from) + "." + Sfx(to));
  }
  // The value as a cell, for a store through the stack top, an argument or a return.
  void Cell(const Expr& e) { Conv(Value(e), Ty::V); }
  void IndexValue(const Expr& e) { Conv(Value(e), Ty::I); }

  Ty Value(const Expr& e) {
    // What comes out of a variable, a member or a call has no type known while compiling and
    // counts as V, a cell.
    switch (e.k) {
      case EK::Int:
        // Picks the smallest encoding that holds the value: 1000 uses push.i, 40000 uses push.i.d
        // and 5000000000 uses push.l.d, which also changes the type to L.
        if (e.i >= -32768 && e.i <= 32767) return Line("push.i " + std::to_string(e.i)), Ty::I;
        if (e.i >= INT32_MIN && e.i <= INT32_MAX) return Line("push.i.d " + std::to_string(e.i)), Ty::I;
        return Line("push.l.d " + std::to_string(e.i)), Ty::L;
      case EK::Real:
        return Line("push.d " + RealText(e.d)), Ty::D;
      case EK::Str:
        return Line("push.s " + Quote(e.name)), Ty::S;
      case EK::Bool:
        // A constant counts as an int and not as B, the type comparisons give, so true + 1 needs
        // no conversion.
        return Line("push.i " + std::to_string(e.i)), Ty::I;
      case EK::Undef:
        return Line("push.v builtin.undefined"), Ty::V;
      case EK::Self:
        return Line("call.i @@This@@, 0"), Ty::V;
      case EK::Global:
        return Line("call.i @@Global@@, 0"), Ty::V;
      case EK::Name: {
        if (IsScriptName(e)) {
          if (Script(e.name)->constructor) Fail(e.line, "constructor " + e.name + " used as a value (use new)");
          return Line("push.i.d @" + e.name), Ty::I;
        }
        const std::string v = VarOf(e);
        if (v.rfind("local.", 0) == 0) return Line("push.l " + v), Ty::V;
        return Line("push.v " + v), Ty::V;
      }
      case EK::Field: {
        // Members of self and global are addressed directly; another base is evaluated to a cell
        // first and read through the stack top.
        const Expr& base = *e.a[0];
        if (base.k == EK::Self) return Line("push.v self." + e.name), Ty::V;
        if (base.k == EK::Global) return Line("push.g global." + e.name), Ty::V;
        Cell(base);
        return Line("push.v stacktop." + e.name), Ty::V;
      }
      case EK::Index: {
        std::string ref;
        // ElementRef may already have pushed the object that owns the array, so the index has to
        // follow it.
        if (ElementRef(*e.a[0], &ref)) {
          IndexValue(*e.a[1]);
          return Line("push.v " + ref + "[]"), Ty::V;
        }
        // An element of a value that is no variable: the array read of a cell on the stack.
        Cell(*e.a[0]);
        IndexValue(*e.a[1]);
        return Line("break.e pushaf"), Ty::V;
      }
      case EK::Call: {
        // A local or parameter called like a function holds a method value. A member of self is
        // not considered: hp() compiles to a call of a function named hp, whereas self.hp() is a
        // method call.
        const bool var = !IsScriptName(e) && (fn_->locals.count(e.name) || ParamIndex(e.name) >= 0);
        for (size_t k = e.a.size(); k-- > 0;) Cell(*e.a[k]);
        if (var) {
          // A method value in a variable: called with self as the number -1 (the current self).
          Line("push.i -1\nconv.i.v");
          Expr name;
          name.k = EK::Name;
          name.name = e.name;
          name.line = e.line;
          Value(name);
          return Line("call.v " + std::to_string(e.a.size())), Ty::V;
        }
        if (const Function* f = Script(e.name)) {
          if (f->constructor) Fail(e.line, "constructor " + e.name + " called directly (use new)");
        }
        return Line("call.i " + e.name + ", " + std::to_string(e.a.size())), Ty::V;
      }
      case EK::MethodCall: {
        // Stops before a[0], the base, which goes on last. It is then duplicated: the lower copy
        // stays as the instance for the call and the upper one is used up by reading the method.
        for (size_t k = e.a.size(); k-- > 1;) Cell(*e.a[k]);
        Cell(*e.a[0]);
        Line("dup.v 0");
        Line("push.v stacktop." + e.name);
        return Line("call.v " + std::to_string(e.a.size() - 1)), Ty::V;
      }
      case EK::New: {
        const Function* f = Script(e.name);
        if (!f || !f->constructor) Fail(e.line, "new of \"" + e.name + "\", which is no constructor declared here");
        for (size_t k = e.a.size(); k-- > 0;) Cell(*e.a[k]);
        // The constructor reference is pushed last and so becomes the first argument, which is why
        // the count is one higher than the arguments written.
        Line("push.i.d @" + e.name + "\nconv.i.v");
        return Line("call.i @@NewLCLObject@@, " + std::to_string(e.a.size() + 1)), Ty::V;
      }
      case EK::Array:
        for (size_t k = e.a.size(); k-- > 0;) Cell(*e.a[k]);
        return Line("call.i @@NewLCLArray@@, " + std::to_string(e.a.size())), Ty::V;
      case EK::Struct:
        // Value first, then key, from the last member back: {a: 1, b: 2} pushes 2, b, 1, a, so the
        // call sees a, 1, b, 2 and a count of 4.
        for (size_t k = e.a.size(); k-- > 0;) {
          Cell(*e.a[k]);
          Line("push.s " + Quote(e.keys[k]) + "\nconv.s.v");
        }
        return Line("call.i @@NewObject@@, " + std::to_string(2 * e.a.size())), Ty::V;
      case EK::Func:
        // undefined goes on last and is therefore the first argument of method, with the script as
        // the second.
        Line("push.i.d @" + e.name + "\nconv.i.v\npush.v builtin.undefined");
        return Line("call.i method, 2"), Ty::V;
      case EK::Neg: {
        Ty t = Value(*e.a[0]);
        if (t == Ty::B || t == Ty::S) { Conv(t, Ty::V); t = Ty::V; }
        return Line(std::string("neg.") + Sfx(t)), t;
      }
      case EK::BitNot: {
        // ~x as -x - 1, the same on integers.
        Ty t = Value(*e.a[0]);
        // An x of 5 becomes -5 and then, less 1, -6. Booleans and strings become cells first, as
        // for Neg.
        if (t == Ty::B || t == Ty::S) { Conv(t, Ty::V); t = Ty::V; }
        Line(std::string("neg.") + Sfx(t));
        Line(std::string("push.i 1\nsub.i.") + Sfx(t));
        return t == Ty::D ? Ty::D : t;
      }
      case EK::Not:
      case EK::And:
      case EK::Or: {
        // Cond leaves no value behind, so both paths push one: 1 when the code falls through, 0 at
        // label f. Either way a single boolean is on the stack at end.
        const std::string f = Label(), end = Label();
        Cond(e, f);
        Line("push.i 1\nconv.i.b\nb " + end);
        At(f);
        Line("push.i 0\nconv.i.b");
        At(end);
        return Ty::B;
      }
      case EK::Ternary: {
        const std::string f = Label(), end = Label();
        Cond(*e.a[0], f);
        // Both results become cells because the code after end has to rely on one type whichever
        // branch ran.
        Cell(*e.a[1]);
        Line("b " + end);
        At(f);
        Cell(*e.a[2]);
        At(end);
        return Ty::V;
      }
      case EK::Binary:
        return BinaryValue(e);
    }
    Fail(e.line, "unsupported expression");
  }

  static int CompareKind(const std::string& op) {
    if (op == "<") return 1;
    if (op == "<=") return 2;
    if (op == "==") return 3;
    if (op == "!=") return 4;
    if (op == ">=") return 5;
    if (op == ">") return 6;
    return 0;
  }

  // Both operands, the left converted first where the pair needs it; returns (left, right).
  std::pair<Ty, Ty> Operands(const Expr& e, bool divide, bool compare) {
    // The right operand's code goes to a separate buffer: whether the left needs a conversion
    // depends on the right's type, yet the conversion has to be emitted while the left is on top
    // of the stack. In (5 div 2) / 2 both sides are ints, so conv.i.d is placed after the rem and
    // before the last 2 is pushed.
    Ty l = Value(*e.a[0]);
    std::string saved;
    saved.swap(out_);
    Ty r = Value(*e.a[1]);
    std::string right;
    right.swap(out_);
    out_ = std::move(saved);
    const bool logical = (e.name == "&" || e.name == "|" || e.name == "^") && l == Ty::B && r == Ty::B;
    if (!compare && !logical && l == Ty::B) { Conv(l, Ty::I); l = Ty::I; }
    if (divide && Integral(l) && Integral(r)) { Conv(l, Ty::D); l = Ty::D; }  // a / b is a real division
    out_ += right;
    if (!compare && !logical && r == Ty::B) { Conv(r, Ty::I); r = Ty::I; }
    // With a cell on either side the types are not known yet, so the mix is left to run time.
    // Comparisons are exempt.
    if (!compare && (l == Ty::S) != (r == Ty::S) && l != Ty::V && r != Ty::V)
      Fail(e.line, "a string and a number meet in \"" + e.name + "\"");
    return {l, r};
  }

  Ty BinaryValue(const Expr& e) {
    const std::string& op = e.name;
    if (const int cmp = CompareKind(op)) {
      const auto [l, r] = Operands(e, false, true);
      // Type suffixes name the top of the stack first, so the right operand's comes before the
      // left's.
      Line("set." + std::string(cmp == 1 ? "lt" : cmp == 2 ? "le" : cmp == 3 ? "eq" : cmp == 4 ? "ne" : cmp == 5 ? "ge" : "gt") +
           "." + Sfx(r) + "." + Sfx(l));
      return Ty::B;
    }
    static const std::map<std::string, std::string, std::less<>> kOps = {
        {"+", "add"}, {"-", "sub"}, {"*", "mul"}, {"/", "div"}, {"%", "mod"}, {"div", "rem"},
        {"&", "and"}, {"|", "or"},  {"^", "xor"}, {"<<", "shl"}, {">>", "shr"}};
    const auto it = kOps.find(op);
    if (it == kOps.end()) Fail(e.line, "unsupported operator \"" + op + "\"");
    const auto [l, r] = Operands(e, op == "/", false);
    Line(it->second + "." + Sfx(r) + "." + Sfx(l));
    // The result type is settled by the order of these tests: cell, string, boolean, real, int64,
    // int. If one side is a string both are, as Operands has refused the other pairs, and two
    // booleans get here just for &, | and ^.
    if (l == Ty::V || r == Ty::V) return Ty::V;
    if (l == Ty::S && r == Ty::S) {
      if (op != "+") Fail(e.line, "\"" + op + "\" of two strings");
      return Ty::S;
    }
    if (l == Ty::B && r == Ty::B) return Ty::B;
    if (l == Ty::D || r == Ty::D) return Ty::D;
    if (l == Ty::L || r == Ty::L) return Ty::L;
    return Ty::I;
  }

  // Branches to `target` when the condition is false (or true with `when`).
  void Cond(const Expr& e, const std::string& target, bool when = false) {
    switch (e.k) {
      case EK::Bool:
        // A constant costs a jump or nothing, so while (true) has no test at its top.
        if (bool(e.i) == when) Line("b " + target);
        return;
      case EK::Not:
        return Cond(*e.a[0], target, !when);
      case EK::And:
      case EK::Or: {
        // a && b false when either is; a || b true when either is.
        const bool shortcut = (e.k == EK::And) != when;  // both operands jump to target on the same result
        // For a && b with when false, either operand being false decides, so both jump to target.
        // For a || b a true left side decides the other way, so it skips over the right test and
        // falls through; when true swaps the two cases.
        if (shortcut) {
          Cond(*e.a[0], target, when);
          Cond(*e.a[1], target, when);
        } else {
          const std::string skip = Label();
          Cond(*e.a[0], skip, !when);
          Cond(*e.a[1], target, when);
          At(skip);
        }
        return;
      }
      default: {
        const Ty t = Value(e);
        Conv(t, Ty::B);
        Line((when ? "bt " : "bf ") + target);
      }
    }
  }

  // The variable an element access goes through (with "[]" appended by the caller); the object
  // of a member is pushed first.
  bool ElementRef(const Expr& base, std::string* ref) {
    // Returns false before emitting anything, which lets Value push the base itself instead. On
    // true an object may be on the stack, and the caller must push the index next.
    switch (base.k) {
      case EK::Name:
        if (IsScriptName(base)) return false;
        *ref = VarOf(base);
        return true;
      case EK::Field:
        if (base.a[0]->k == EK::Self) *ref = "self." + base.name;
        else if (base.a[0]->k == EK::Global) *ref = "global." + base.name;
        else {
          Cell(*base.a[0]);
          *ref = "stacktop." + base.name;
        }
        return true;
      default:
        return false;
    }
  }

  static bool Pure(const Expr& e) {
    // Tells whether a target can be evaluated twice, once to read and once to write. Constants,
    // names, members and elements pass; a call or an operator inside, as in a[i + 1], does not.
    switch (e.k) {
      case EK::Int: case EK::Real: case EK::Str: case EK::Bool: case EK::Undef: case EK::Name: case EK::Self:
      case EK::Global:
        return true;
      case EK::Field:
        return Pure(*e.a[0]);
      case EK::Index:
        return Pure(*e.a[0]) && Pure(*e.a[1]);
      default:
        return false;
    }
  }

  void Store(const Expr& target, const Expr& value) {
    switch (target.k) {
      case EK::Name: {
        if (IsScriptName(target)) Fail(target.line, "cannot assign to the function " + target.name);
        const Ty t = Value(value);
        Line(std::string("pop.v.") + Sfx(t) + " " + VarOf(target));
        return;
      }
      case EK::Field: {
        const Expr& base = *target.a[0];
        if (base.k == EK::Self || base.k == EK::Global) {
          const Ty t = Value(value);
          Line(std::string("pop.v.") + Sfx(t) + (base.k == EK::Self ? " self." : " global.") + target.name);
          return;
        }
        Cell(value);
        Cell(base);
        Line("pop.v.v stacktop." + target.name);
        return;
      }
      case EK::Index: {
        // Stack order is value, then the object if ElementRef pushes one, then the index on top.
        Cell(value);
        std::string ref;
        if (!ElementRef(*target.a[0], &ref))
          Fail(target.line, "element writes need a variable or a member before the index (a[i][j] = v is not supported)");
        IndexValue(*target.a[1]);
        Line("pop.v.v " + ref + "[]");
        return;
      }
      default:
        Fail(target.line, "cannot assign to this expression");
    }
  }

  void Statement(const Stmt& s) {
    switch (s.k) {
      case SK::Block:
        for (const auto& b : s.body) Statement(*b);
        return;
      case SK::Expr:
        Value(*s.e);
        Line("popz.v");
        return;
      case SK::Static:
        return;
      case SK::Var:
        for (const auto& [name, init] : s.vars) {
          if (init) {
            Expr target;
            target.k = EK::Name;
            target.name = name;
            target.line = s.line;
            Store(target, *init);
          } else {
            // Stored each time the statement is reached, so a var in a loop body starts as
            // undefined again on every pass.
            Line("push.v builtin.undefined\npop.v.v local." + name);
          }
        }
        return;
      case SK::Assign: {
        if (s.op == "=") return Store(*s.target, *s.e);
        if (!Pure(*s.target))
          Fail(s.line, "\"" + s.op + "\" on a target with calls in it (assign through a local first)");
        // x op= v: x = x op v, the target's parts read again.
        Expr sum;
        sum.k = EK::Binary;
        sum.line = s.line;
        // Drops the final =, so <<= becomes <<. The node is built after parsing, hence without
        // folding.
        sum.name = s.op.substr(0, s.op.size() - 1);
        sum.a.push_back(Clone(*s.target));
        sum.a.push_back(Clone(*s.e));
        return Store(*s.target, sum);
      }
      case SK::If: {
        const std::string els = Label();
        Cond(*s.e, els);
        Statement(*s.body[0]);
        if (s.body.size() > 1) {
          const std::string end = Label();
          Line("b " + end);
          At(els);
          Statement(*s.body[1]);
          At(end);
        } else {
          At(els);
        }
        return;
      }
      case SK::While: {
        const std::string top = Label(), end = Label();
        At(top);
        Cond(*s.e, end);
        loops_.push_back({end, top, false});
        Statement(*s.body[0]);
        loops_.pop_back();
        Line("b " + top);
        At(end);
        return;
      }
      case SK::DoUntil: {
        const std::string top = Label(), cont = Label(), end = Label();
        At(top);
        // continue goes to cont, ahead of the test, since jumping to top would skip the until
        // condition.
        loops_.push_back({end, cont, false});
        Statement(*s.body[0]);
        loops_.pop_back();
        At(cont);
        // Cond jumps when the condition is false, which is exactly when the loop repeats.
        Cond(*s.e, top);
        At(end);
        return;
      }
      case SK::For: {
        const std::string top = Label(), cont = Label(), end = Label();
        Statement(*s.body[0]);
        At(top);
        if (s.e) Cond(*s.e, end);
        // continue lands on cont so that the step still runs. Without a condition no test is
        // emitted, leaving the end of the loop to break or return.
        loops_.push_back({end, cont, false});
        Statement(*s.body[2]);
        loops_.pop_back();
        At(cont);
        Statement(*s.body[1]);
        Line("b " + top);
        At(end);
        return;
      }
      case SK::With: {
        const std::string body = Label(), next = Label(), end = Label();
        Cell(*s.e);
        Line("push.i -9");
        Line("pushenv " + next);
        At(body);
        // continue jumps to next, where popenv goes on to the next instance and back to body.
        // break jumps past it to end, so it has to leave the environment itself, which is what the
        // extra word in the Break case does.
        loops_.push_back({end, next, true});
        Statement(*s.body[0]);
        loops_.pop_back();
        At(next);
        Line("popenv " + body);
        At(end);
        return;
      }
      case SK::Return:
        if (!s.e) return Line("exit.i");
        Cell(*s.e);
        Line("ret.v");
        return;
      case SK::Break:
        // Looks at the innermost entry alone: a break from a while inside a with stays inside that
        // with. loops_ is not empty here, as the parser refuses a break outside a loop.
        if (loops_.back().with) Line(".word 0xBBF00000 ; popenv, leaving the with block");
        Line("b " + loops_.back().brk);
        return;
      case SK::Continue:
        Line("b " + loops_.back().cont);
        return;
    }
  }

  static ExprP Clone(const Expr& e) {
    auto c = std::make_unique<Expr>();
    c->k = e.k;
    c->line = e.line;
    c->name = e.name;
    c->i = e.i;
    c->d = e.d;
    c->keys = e.keys;
    for (const auto& x : e.a) c->a.push_back(Clone(*x));
    return c;
  }

  const std::map<std::string, const Function*, std::less<>>& fns_;
  const Function* fn_ = nullptr;
  std::string out_;
  int labels_ = 0;
  std::vector<Loop> loops_;
};

}  // namespace

ScriptProgram CompileScripts(std::string_view source) {
  ScriptProgram program;
  try {
    // Owns the functions for as long as byName and Gen point at them.
    std::vector<std::unique_ptr<Function>> functions;
    Function main;
    main.main = true;
    main.name = "main";
    Parser(Lex(source)).ParseProgram(&functions, &main);
    std::map<std::string, const Function*, std::less<>> byName;
    for (const auto& f : functions) {
      // Checked after parsing, when all names are known; the generated __fn names go into this map
      // too.
      if (!byName.emplace(f->name, f.get()).second) Fail(f->line, "function \"" + f->name + "\" declared twice");
    }
    Gen gen(byName);
    for (const auto& f : functions) {
      program.scripts.push_back(
          CompiledScript{f->name, gen.Compile(*f), uint16_t(f->params.size()), f->constructor});
    }
    program.main = gen.Compile(main);
    // Set last, so ok means that main and all scripts compiled.
    program.ok = true;
  } catch (const Failure& f) {
    // Drops scripts compiled before the error, so a failed result carries a line and a message and
    // no code.
    program = ScriptProgram{};
    program.line = f.line;
    program.message = f.message;
  }
  return program;
}

// Wraps the program in a game that runs it: one instance of o_main in rm_main, whose create event
// holds the main code. program.ok is not looked at, so the caller has to test it first. where
// prefixes the name given to each piece of code, so a script f compiled from "a" is labelled
// "a:f".
GameSpec ScriptGame(const ScriptProgram& program, const std::string& where) {
  GameSpec spec;
  spec.name = "script";
  for (const CompiledScript& s : program.scripts) {
    GameScript g;
    g.name = s.name;
    g.code = GameCode{s.code, where + ":" + s.name};
    g.constructor = s.constructor;
    g.args = s.args;
    spec.scripts.push_back(std::move(g));
  }
  GameObject o;
  o.name = "o_main";
  GameEvent create = *EventFromName("create");
  create.code = GameCode{program.main, where + ":main"};
  o.events.push_back(std::move(create));
  spec.objects.push_back(std::move(o));
  GameRoom room;
  room.name = "rm_main";
  room.instances = {GameInstance{"o_main", 0, 0, {}}};
  spec.rooms.push_back(std::move(room));
  return spec;
}

}  // namespace tools
