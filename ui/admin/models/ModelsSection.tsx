// A3 "AI Models & API Keys": the company's provider keys, routes and price table.

export function ModelsSection() {
  return (
    <section class="admin-section" data-admin-section="A3" aria-labelledby="admin-a3-title">
      <h2 id="admin-a3-title">AI Models &amp; API Keys</h2>
      <p>Your company’s own AI provider keys, which model each domain uses, and the prices for cost estimates.</p>
    </section>
  );
}
