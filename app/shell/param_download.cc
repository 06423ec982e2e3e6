/*
 * Runs each download attempt on a worker thread, reads the outcome from the client after the join,
 * and repeats while the operator answers Yes. A client that was made serves every retry; only a
 * failed make is tried again, and its error text then fills the question.
 */
#include "app/shell/param_download.h"

#include <system_error>
#include <utility>

#include "app/shell/message_box.h"
#include "app/shell/pumping.h"
#include "core/log.h"
#include "provisioning/provision_client.h"

namespace kvt {

CParamDownload::CParamDownload(Options options) : options_(std::move(options)) {}

void CParamDownload::Run(const Surface& surface) {
  KVT_DCHECK_CALLED_ON_VALID_THREAD(thread_checker_);
  std::string error;
  // Without a factory the client stays null and the question appears with no reason in it.
  std::unique_ptr<CProvisionClient> client =
      options_.make_client ? options_.make_client(cancel_, &error) : nullptr;
  for (;;) {
    surface.set_wait_message(kRetrievingParamsText);
    bool ok = false;
    if (client == nullptr) {
      Log(GetLogger(), "%s", error.c_str());
    } else {
      CProvisionClient* const worker_client = client.get();
      RunInWorkerThread([worker_client] { RetrieveParamsThreadProc(worker_client); });
      client->Disconnect();
      ok = client->success();
      error = client->GetSocketErrorText();
    }
    if (ok) {
      surface.loaded();
      CLaneDescriptionFile(options_.lane_file).Clear();
      AfxMessageBox(kParamsLoadedText, kMbOk, 0);
      break;
    }
    if (AfxMessageBox(kParamLoadFailedText + error + kTryAgainText, kMbYesNo | kMbIconQuestion,
                      0) != kIdYes) {
      break;
    }
    if (client == nullptr && options_.make_client) {
      client = options_.make_client(cancel_, &error);
    }
  }
}

bool CParamDownload::RunInWorkerThread(const std::function<void()>& procedure) {
  platform::Event done(platform::Event::Mode::kManual);
  auto body = [&procedure, &done] {
    procedure();
    done.Set();
  };
  std::thread worker;
  try {
    worker = options_.start_worker ? options_.start_worker(body) : std::thread(body);
  } catch (const std::system_error&) {
    // Left unjoinable: reported below.
  }
  if (!worker.joinable()) {
    AfxMessageBox(kThreadNotStartedText, kMbOk, 0);
    return false;
  }
  // A closing event loop ends the pumping; the download still ends within
  // its budgets and is waited for.
  WaitForHandlesPumping({&done});
  // Needed even once done is set: the thread may still be inside Set, and body refers to done and
  // procedure in this frame.
  worker.join();
  return true;
}

void CParamDownload::RetrieveParamsThreadProc(CProvisionClient* client) {
  // Cleared first, since a reused client could still hold an earlier attempt's result.
  client->set_success(false);
  if (client->RetrieveParams()) client->set_success(true);
}

}  // namespace kvt
