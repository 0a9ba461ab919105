// The contact-support dialog of the installer screen: its fields and the submission, which the
// native side passes on with `submit_support_contact`.
import { batch, signal, type ReadonlySignal } from "@preact/signals";
import type { Bridge } from "../bridge";
import type { Lang } from "../rules/texts";

export class SupportDialog {
  readonly open = signal(false);
  readonly wechat = signal("");
  readonly email = signal("");
  readonly submitting = signal(false);
  readonly submitted = signal(false);

  constructor(
    private readonly bridge: Bridge,
    private readonly lang: ReadonlySignal<Lang>,
  ) {}

  show(): void {
    batch(() => {
      this.wechat.value = "";
      this.email.value = "";
      this.submitting.value = false;
      this.submitted.value = false;
      this.open.value = true;
    });
  }

  /** The WeChat field exists only in the Chinese dialog; elsewhere it counts as blank. */
  fields(): { wechat: string; email: string } {
    return {
      wechat: this.lang.peek() === "zh" ? this.wechat.peek().trim() : "",
      email: this.email.peek().trim(),
    };
  }

  async submit(): Promise<void> {
    if (this.submitting.peek() || this.submitted.peek()) return;
    const fields = this.fields();
    if (fields.wechat === "" && fields.email === "") return;
    this.submitting.value = true;
    try {
      await this.bridge.invoke("submit_support_contact", fields);
      this.submitted.value = true;
    } catch {
      // The form stays as it was so the user can submit again.
    } finally {
      this.submitting.value = false;
    }
  }

  /** Close from the overlay or the close mark, which do nothing while a submission runs. */
  dismiss(): void {
    if (this.submitting.peek()) return;
    this.open.value = false;
  }

  close(): void {
    this.open.value = false;
  }
}
