namespace tulka::agent {

// `tulka stdio`: the bridge's protocol on standard input and output, one
// message a line. Lines over the message limit are answered with an error
// and skipped without being held.
#pragma once

int runStdio();

}  // namespace tulka::agent
