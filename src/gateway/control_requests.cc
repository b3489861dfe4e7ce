/*
 * Answers text requests from the control socket against a Gateway. A request is split into
 * blank-separated words and matched against a fixed set of forms; each form calls the gateway and
 * returns an answer ending in a newline. An exception thrown while answering becomes an "error: "
 * line instead of escaping. A request that matches no form gets an error that lists the accepted
 * forms.
 */
#include "gateway/control_requests.h"

#include <exception>
#include <sstream>
#include <vector>

#include "gateway/operator_texts.h"
#include "supervision/text_encoding.h"

namespace gateway {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  // operator>> splits on any whitespace, so repeated blanks or tabs between words do not change
  // the match.
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string Error(const std::string& reason) { return "error: " + reason + "\n"; }

}  // namespace

std::string AnswerControlRequest(Gateway& gateway, const std::string& request,
                                 const StatusExtras& extras) {
  const std::vector<std::string> words = Words(request);
  // The word count and every word must match exactly, so "status foo" is an unknown request.
  const auto is = [&](std::initializer_list<const char*> expected) {
    if (words.size() != expected.size()) return false;
    std::size_t i = 0;
    for (const char* word : expected) {
      if (words[i++] != word) return false;
    }
    return true;
  };
  try {
    if (is({"status"}) || is({"status", "--json"})) {
      GatewayStatus status = gateway.Status();
      // extras, when set, may add to the status before it is rendered as text or JSON.
      if (extras) extras(status);
      return words.size() == 1 ? StatusText(status) : StatusJson(status);
    }
    if (is({"poll", "--off"})) {
      // The current target is handed back unchanged; only the request flag is turned off.
      gateway.SetPollRequest(false, gateway.Poll().Target());
      return "poll: none\n";
    }
    // Checked after "poll --off", so "--off" never reaches this branch as an account. "poll abcde"
    // fails the count of four.
    if (words.size() == 2 && words[0] == "poll") {
      // The account as the poll edit would hold it: any 4 characters, counted as the window
      // counts them.
      if (CharacterCount(words[1]) != 4) return Error(kPollNeedsFourCharacters);
      gateway.SetPollRequest(true, words[1]);
      return "poll: " + words[1] + "\n";
    }
    if (is({"connect"})) {
      // connect and disconnect give the same answer whether or not the gateway was already in that
      // state.
      if (!gateway.Connected()) gateway.Connect();
      return "connected\n";
    }
    if (is({"reload"})) {
      const Dc09AccountsLoad load = gateway.ReloadDc09Accounts();
      std::string answer = "reloaded: " + load.Summary() + "\n";
      for (const std::string& skipped : load.skipped) answer += "skipped: " + skipped + "\n";
      return answer;
    }
    if (is({"disconnect"})) {
      if (gateway.Connected())
        gateway.Disconnect(/*tell_operator=*/false, "asked over the control socket");
      return "disconnected\n";
    }
  } catch (const std::exception& failure) {
    // The exception's what() becomes the reason, so a failed connect or reload still answers the
    // socket.
    return Error(failure.what());
  }
  return Error("unknown request \"" + request +
               "\" (status, status --json, poll ACCOUNT, poll --off, connect, disconnect, "
               "reload)");
}

}  // namespace gateway
